#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <chrono>
#include <memory>

#include "async/clock_timer.h"

/// Time as the model and the stream source see it: "now", timers and sleeps.
/// Real builds use system(); tests use ManualClock to run minute-long rules at once.
class Clock {
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    /// Milliseconds of a clock that never jumps (the wall clock may): for ordering and spacing
    /// moments, not for showing them.
    virtual qint64 monotonicMs() const = 0;
    virtual std::unique_ptr<ClockTimer> createTimer() = 0;

    /// Completes after `duration` of this clock's time.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;

    /// The wall clock with Qt timers. Stateless, shared by the whole process.
    static Clock& system();
};
