#pragma once

#include <QTimer>

#include "async/clock_timer.h"

/// ClockTimer on a precise QTimer.
class SystemClockTimer final : public ClockTimer {
    Q_OBJECT
public:
    explicit SystemClockTimer(QObject* parent = nullptr);

    void start(std::chrono::milliseconds interval) override;
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};
