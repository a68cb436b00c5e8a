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
        // On the period's grid while on time; a timer fired late runs on from now, as a QTimer
        // does. A zero period would fire forever within one advance().
        dueMs_ += periodMs();
        if (dueMs_ <= clock_->elapsedMs()) {
            dueMs_ = clock_->elapsedMs() + periodMs();
        }
        sequence_ = clock_->nextSequence();
    }
    Q_EMIT timeout();
}
