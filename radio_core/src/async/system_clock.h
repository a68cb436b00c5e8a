#pragma once

#include "async/clock.h"

/// Wall-clock time; timers are precise QTimers.
class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMs() const override;
    std::unique_ptr<ClockTimer> createTimer() override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
};
