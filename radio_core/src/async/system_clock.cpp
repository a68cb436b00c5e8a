#include "async/system_clock.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

#include "async/system_clock_timer.h"

qint64 SystemClock::monotonicMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::unique_ptr<ClockTimer> SystemClock::createTimer() {
    return std::make_unique<SystemClockTimer>();
}

QCoro::Task<> SystemClock::sleep(std::chrono::milliseconds duration) {
    co_await QCoro::sleepFor(duration);
}
