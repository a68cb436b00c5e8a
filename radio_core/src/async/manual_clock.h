#pragma once

#include <QList>
#include <QObject>
#include <coroutine>
#include <vector>

#include "async/clock.h"

class ManualClockTimer;

/// A clock that moves only when told to: advance() fires every timer that falls due, in time
/// order, and lets the coroutines they wake run before moving on.
class ManualClock final : public QObject, public Clock {
    Q_OBJECT
public:
    /// What a periodic timer does when one advance() passes more than one of its periods.
    enum class LateTimers {
        /// Fires at each period's due time, as a timer does while the event loop keeps running.
        fireEachPeriod,
        /// Fires once, at the end of the advance, and runs on a period from there: what a
        /// QTimer does after the event loop was held up (a stall, a suspended machine).
        fireOnce,
    };

    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0)),
                         QObject* parent = nullptr);
    ~ManualClock() override;

    QDateTime now() const override;
    qint64 monotonicMs() const override { return elapsedMs_; }
    std::unique_ptr<ClockTimer> createTimer() override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;

    void advance(std::chrono::milliseconds duration);
    /// Read by each advance(). fireEachPeriod unless set: an advance stands for time the
    /// program ran through; a test that means a stall says so with fireOnce.
    void setLateTimers(LateTimers mode) { lateTimers_ = mode; }
    LateTimers lateTimers() const { return lateTimers_; }
    qint64 elapsedMs() const { return elapsedMs_; }
    /// Running timers plus pending sleeps.
    qsizetype activeTimerCount() const;

private:
    friend class ManualClockTimer;
    struct Sleeper {
        qint64 dueMs;
        quint64 sequence;
        std::coroutine_handle<> waiter;
    };
    class SleepAwaiter;

    void attach(ManualClockTimer* timer) { timers_.append(timer); }
    void detach(ManualClockTimer* timer) { timers_.removeAll(timer); }
    quint64 nextSequence() { return ++sequence_; }

    QDateTime start_;
    LateTimers lateTimers_ = LateTimers::fireEachPeriod;
    qint64 elapsedMs_ = 0;
    quint64 sequence_ = 0;
    QList<ManualClockTimer*> timers_;
    std::vector<Sleeper> sleepers_;
};
