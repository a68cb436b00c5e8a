#include "async/system_clock.h"

#include <qcoro/qcorotimer.h>

#include "async/system_clock_timer.h"

std::unique_ptr<ClockTimer> SystemClock::createTimer() {
    return std::make_unique<SystemClockTimer>();
}

QCoro::Task<> SystemClock::sleep(std::chrono::milliseconds duration) {
    co_await QCoro::sleepFor(duration);
}
