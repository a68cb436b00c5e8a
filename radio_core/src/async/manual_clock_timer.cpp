#include "async/manual_clock_timer.h"

#include "async/manual_clock.h"

ManualClockTimer::ManualClockTimer(ManualClock* clock) : clock_(clock) {
    clock->attach(this);
}

ManualClockTimer::~ManualClockTimer() {
    if (clock_) {
        clock_->detach(this);
    }
}

void ManualClockTimer::start(std::chrono::milliseconds interval) {
    if (!clock_) {
        return;
    }
    intervalMs_ = std::max<qint64>(0, interval.count());
    dueMs_ = clock_->elapsedMs() + intervalMs_;
    sequence_ = clock_->nextSequence();
    active_ = true;
}

void ManualClockTimer::fire() {
    if (isSingleShot()) {
        active_ = false;
    } else {
        // A zero period would fire forever within one advance().
        dueMs_ += std::max<qint64>(1, intervalMs_);
        sequence_ = clock_->nextSequence();
    }
    Q_EMIT timeout();
}
