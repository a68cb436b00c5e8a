#pragma once

#include <QPointer>
#include <algorithm>

#include "async/clock_timer.h"

class ManualClock;

/// A timer driven by ManualClock::advance().
class ManualClockTimer final : public ClockTimer {
    Q_OBJECT
public:
    explicit ManualClockTimer(ManualClock* clock);
    ~ManualClockTimer() override;

    void start(std::chrono::milliseconds interval) override;
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }

    qint64 dueMs() const { return dueMs_; }
    /// The time between two firings of a periodic timer; never zero.
    qint64 periodMs() const { return std::max<qint64>(1, intervalMs_); }
    quint64 sequence() const { return sequence_; }

    /// Called by the clock when the timer falls due.
    void fire();

private:
    QPointer<ManualClock> clock_;
    bool active_ = false;
    qint64 intervalMs_ = 0;
    qint64 dueMs_ = 0;
    quint64 sequence_ = 0;
};
