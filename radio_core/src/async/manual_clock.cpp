/*
 * Keeps time that advance() moves by hand: now() is the start plus the elapsed milliseconds.
 * Suspended sleepers and active timers carry a due time and a sequence number, and advance() runs
 * the due ones singly, earliest first, on the caller's stack.
 */
#include "async/manual_clock.h"

#include "async/manual_clock_timer.h"

ManualClock::ManualClock(QDateTime start, QObject* parent)
    : QObject(parent), start_(std::move(start)) {}

ManualClock::~ManualClock() = default;

QDateTime ManualClock::now() const {
    return start_.addMSecs(elapsedMs_);
}

std::unique_ptr<ClockTimer> ManualClock::createTimer() {
    return std::make_unique<ManualClockTimer>(this);
}

class ManualClock::SleepAwaiter {
public:
    SleepAwaiter(ManualClock& clock, qint64 dueMs) : clock_(clock), dueMs_(dueMs) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        clock_.sleepers_.push_back(Sleeper{dueMs_, clock_.nextSequence(), waiter});
    }
    void await_resume() const noexcept {}

private:
    ManualClock& clock_;
    qint64 dueMs_;
};

// Sleepers are resumed directly (no timer object, no queued event), so a test that advances
// the clock sees every woken coroutine run to its next wait before advance() returns.
QCoro::Task<> ManualClock::sleep(std::chrono::milliseconds duration) {
    // A negative duration counts as zero, and even a zero sleep suspends until advance() resumes
    // it.
    co_await SleepAwaiter(*this, elapsedMs_ + std::max<qint64>(0, duration.count()));
}

// Pending sleeps count too, although they have no timer object.
qsizetype ManualClock::activeTimerCount() const {
    return static_cast<qsizetype>(sleepers_.size()) +
           std::count_if(timers_.begin(), timers_.end(),
                         [](const ManualClockTimer* timer) { return timer->isActive(); });
}

void ManualClock::advance(std::chrono::milliseconds duration) {
    const qint64 target = elapsedMs_ + std::max<qint64>(0, duration.count());
    // A periodic timer that would fire more than once in this advance has fallen behind: with
    // late timers firing once it fires at the end only, as after a held-up event loop.
    const auto firesAt = [&](const ManualClockTimer* timer) {
        // With a period of 10, a due time of 10 and a target of 35, the next firing at 20 also
        // fits, so the timer fires at 35; due at 30, it fires at 30.
        const bool late = lateTimers_ == LateTimers::fireOnce && !timer->isSingleShot() &&
                          timer->dueMs() + timer->periodMs() <= target;
        return late ? target : timer->dueMs();
    };
    // Each round searches afresh, because what just ran may have added or removed entries. In
    // advance(100), a sleeper woken at 30 that sleeps 50 more is due at 80 and wakes in the same
    // call.
    for (;;) {
        ManualClockTimer* next = nullptr;
        qint64 nextAt = 0;
        for (ManualClockTimer* timer : std::as_const(timers_)) {
            if (!timer->isActive() || timer->dueMs() > target) {
                continue;
            }
            const qint64 at = firesAt(timer);
            if (!next || at < nextAt || (at == nextAt && timer->sequence() < next->sequence())) {
                next = timer;
                nextAt = at;
            }
        }
        auto sleeper = sleepers_.end();
        for (auto it = sleepers_.begin(); it != sleepers_.end(); ++it) {
            if (it->dueMs <= target &&
                (sleeper == sleepers_.end() || it->dueMs < sleeper->dueMs ||
                 (it->dueMs == sleeper->dueMs && it->sequence < sleeper->sequence))) {
                sleeper = it;
            }
        }
        // At equal times the lower sequence number goes first.
        const bool sleeperFirst =
            sleeper != sleepers_.end() &&
            (!next || sleeper->dueMs < nextAt ||
             (sleeper->dueMs == nextAt && sleeper->sequence < next->sequence()));
        if (sleeperFirst) {
            // Copied and erased before resuming: the coroutine may sleep again, and that push
            // would invalidate the iterator.
            const Sleeper woken = *sleeper;
            sleepers_.erase(sleeper);
            elapsedMs_ = std::max(elapsedMs_, woken.dueMs);
            woken.waiter.resume();
            continue;
        }
        if (!next) {
            break;
        }
        // The maximum keeps time from stepping back when the due moment has already passed.
        elapsedMs_ = std::max(elapsedMs_, nextAt);
        next->fire();
    }
    elapsedMs_ = target;
}
