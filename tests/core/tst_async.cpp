#include <QTest>
#include <stdexcept>

#include "async/async_mutex.h"
#include "async/manual_clock.h"
#include "async/start_detached.h"
#include "async/worker_thread.h"
#include "diagnostics/traced_error.h"
#include "message_capture.h"
#include "wait_for.h"

// Outside any namespace so that the throw site has an exported name in the trace.
QCoro::Task<> failAfter(Clock& clock, int ms) {
    co_await clock.sleep(std::chrono::milliseconds(ms));
    throw TracedError(QStringLiteral("boom after sleep"));
}

Q_DECLARE_METATYPE(ManualClock::LateTimers)

namespace {

QCoro::Task<> holdLock(AsyncMutex& mutex, Clock& clock, QStringList& trail, QString name,
                       int holdMs) {
    auto guard = co_await mutex.lock();
    trail << name + ":in";
    co_await clock.sleep(std::chrono::milliseconds(holdMs));
    trail << name + ":out";
}

QCoro::Task<> throwWhileHolding(AsyncMutex& mutex, Clock& clock) {
    auto guard = co_await mutex.lock();
    co_await clock.sleep(std::chrono::milliseconds(5));
    throw std::runtime_error("failed inside the lock");
}

QCoro::Task<> runThenMark(WorkerThread& worker, bool& done) {
    co_await worker.run([] {});
    done = true;
}

QCoro::Task<> sleepThenMark(Clock& clock, int ms, bool& done) {
    co_await clock.sleep(std::chrono::milliseconds(ms));
    done = true;
}

}  // namespace

class TestAsync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mutexGrantsInRequestOrder() {
        ManualClock clock;
        AsyncMutex mutex;
        QStringList trail;
        startDetached(holdLock(mutex, clock, trail, "a", 10));
        startDetached(holdLock(mutex, clock, trail, "b", 10));
        startDetached(holdLock(mutex, clock, trail, "c", 10));
        QCOMPARE(mutex.waiterCount(), 2);
        clock.advance(std::chrono::milliseconds(10));
        // b holds the lock now; a newcomer must queue behind c.
        startDetached(holdLock(mutex, clock, trail, "d", 10));
        clock.advance(std::chrono::milliseconds(100));
        QCOMPARE(trail,
                 (QStringList{"a:in", "a:out", "b:in", "b:out", "c:in", "c:out", "d:in", "d:out"}));
        QVERIFY(!mutex.isLocked());
    }

    void failureInsideTheLockReleasesIt() {
        MessageCapture capture;
        ManualClock clock;
        AsyncMutex mutex;
        QStringList trail;
        startDetached(throwWhileHolding(mutex, clock));
        startDetached(holdLock(mutex, clock, trail, "next", 1));
        clock.advance(std::chrono::milliseconds(10));
        QCOMPARE(trail, (QStringList{"next:in", "next:out"}));
        QVERIFY(!mutex.isLocked());
        QCOMPARE(capture.lines().value(0), QStringLiteral("[zone-error] failed inside the lock"));
    }

    void manualClockFiresTimersInTimeOrder() {
        ManualClock clock(QDateTime(QDate(2026, 3, 5), QTime(14, 7)));
        QStringList fired;
        const auto periodic = clock.createTimer();
        QObject::connect(periodic.get(), &ClockTimer::timeout,
                         [&] { fired << QStringLiteral("tick@%1").arg(clock.elapsedMs()); });
        periodic->start(std::chrono::milliseconds(1000));
        const auto once = clock.createTimer();
        once->setSingleShot(true);
        QObject::connect(once.get(), &ClockTimer::timeout,
                         [&] { fired << QStringLiteral("once@%1").arg(clock.elapsedMs()); });
        once->start(std::chrono::milliseconds(1500));

        clock.advance(std::chrono::milliseconds(3000));
        QCOMPARE(fired, (QStringList{"tick@1000", "once@1500", "tick@2000", "tick@3000"}));
        QVERIFY(!once->isActive());
        QVERIFY(periodic->isActive());
        QCOMPARE(clock.now(), QDateTime(QDate(2026, 3, 5), QTime(14, 7, 3)));

        periodic->stop();
        clock.advance(std::chrono::milliseconds(5000));
        QCOMPARE(fired.size(), 4);
    }

    // One advance() over several periods: either every period fires at its time (a running
    // event loop), or a timer that fell behind fires once at the end and runs on from there
    // (a QTimer after a held-up loop). Single shots and sleeps fire at their time either way.
    void lateTimers_data() {
        QTest::addColumn<ManualClock::LateTimers>("mode");
        QTest::addColumn<int>("periodMs");
        QTest::addColumn<QList<int>>("advancesMs");
        QTest::addColumn<QStringList>("fired");
        using enum ManualClock::LateTimers;
        QTest::newRow("each period")
            << fireEachPeriod << 1000 << QList<int>{3000}
            << QStringList{"tick@1000", "once@1500", "tick@2000", "sleep@2500", "tick@3000"};
        QTest::newRow("once: three periods in one advance")
            << fireOnce << 1000 << QList<int>{3000, 1000}
            << QStringList{"once@1500", "sleep@2500", "tick@3000", "tick@4000"};
        QTest::newRow("once: less than two periods fires on time")
            << fireOnce << 1000 << QList<int>{1500, 1000}
            << QStringList{"tick@1000", "once@1500", "tick@2000", "sleep@2500"};
        QTest::newRow("once: off the grid after a late firing")
            << fireOnce << 1000 << QList<int>{3500, 999, 1}
            << QStringList{"once@1500", "sleep@2500", "tick@3500", "tick@4500"};
        QTest::newRow("each period: zero period")
            << fireEachPeriod << 0 << QList<int>{3}
            << QStringList{"tick@0", "tick@1", "tick@2", "tick@3"};
        QTest::newRow("once: zero period")
            << fireOnce << 0 << QList<int>{3, 1} << QStringList{"tick@3", "tick@4"};
    }
    void lateTimers() {
        QFETCH(ManualClock::LateTimers, mode);
        QFETCH(int, periodMs);
        QFETCH(QList<int>, advancesMs);
        QFETCH(QStringList, fired);
        ManualClock clock;
        clock.setLateTimers(mode);
        QStringList seen;
        const auto note = [&](const char* what) {
            seen << QStringLiteral("%1@%2").arg(what).arg(clock.elapsedMs());
        };
        const auto periodic = clock.createTimer();
        QObject::connect(periodic.get(), &ClockTimer::timeout, [&] { note("tick"); });
        periodic->start(std::chrono::milliseconds(periodMs));
        const auto once = clock.createTimer();
        once->setSingleShot(true);
        QObject::connect(once.get(), &ClockTimer::timeout, [&] { note("once"); });
        once->start(std::chrono::milliseconds(1500));
        startDetached([](Clock& clock, auto note) -> QCoro::Task<> {
            co_await clock.sleep(std::chrono::milliseconds(2500));
            note("sleep");
        }(clock, note));

        for (const int ms : advancesMs) {
            clock.advance(std::chrono::milliseconds(ms));
        }

        QCOMPARE(seen, fired);
        QVERIFY(periodic->isActive());
        // The short rows leave the sleeper waiting: woken here, so it does not outlive the clock.
        periodic->stop();
        clock.advance(std::chrono::milliseconds(2500));
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    void sleepsWakeAtTheirDueTime() {
        ManualClock clock;
        QStringList woke;
        auto sleeper = [&](int ms) -> QCoro::Task<> {
            co_await clock.sleep(std::chrono::milliseconds(ms));
            woke << QString::number(ms) + "@" + QString::number(clock.elapsedMs());
        };
        startDetached(sleeper(10000));
        startDetached(sleeper(1000));
        startDetached(sleeper(5000));
        clock.advance(std::chrono::milliseconds(4999));
        QCOMPARE(woke, (QStringList{"1000@1000"}));
        clock.advance(std::chrono::milliseconds(10000));
        QCOMPARE(woke, (QStringList{"1000@1000", "5000@5000", "10000@10000"}));
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    void detachedFailureIsLoggedWithItsThrowSite() {
        MessageCapture capture;
        ManualClock clock;
        startDetached(failAfter(clock, 50));
        QVERIFY(capture.lines().isEmpty());
        clock.advance(std::chrono::milliseconds(50));
        const QStringList lines = capture.lines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("[zone-error] boom after sleep"));
        QVERIFY2(lines[1].startsWith("#0 "), qPrintable(lines[1]));
        QVERIFY2(lines[1].contains("failAfter"), qPrintable(lines[1]));
        QVERIFY2(lines[1].contains("tst_async.cpp:"), qPrintable(lines[1]));
    }

    void workerRunsJobsInOrderOffTheCallingThread() {
        WorkerThread worker(QStringLiteral("test-worker"));
        QStringList trail;
        std::vector<QCoro::Task<int>> tasks;
        for (int i = 0; i < 5; ++i) {
            tasks.push_back(worker.run([&trail, &worker, i] {
                trail << QString::number(i);  // only the worker thread touches it until joined
                return worker.isCurrentThread() ? i * 10 : -1;
            }));
        }
        QList<int> results;
        for (auto& task : tasks) {
            results << awaitBlocking(std::move(task));
        }
        QCOMPARE(results, (QList<int>{0, 10, 20, 30, 40}));
        QCOMPARE(trail, (QStringList{"0", "1", "2", "3", "4"}));

        auto failing = worker.run([]() -> QString { throw std::runtime_error("job failed"); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitBlocking(std::move(failing)));
        awaitBlocking(worker.run([] {}));
    }

    void exitWorkIsAwaitedUntilItEnds() {
        MessageCapture capture;
        QVERIFY(waitForExitWork(std::chrono::milliseconds(0)));
        WorkerThread worker(QStringLiteral("test-worker"));
        bool first = false;
        bool second = false;
        startExitWork(runThenMark(worker, first));
        startExitWork(runThenMark(worker, second));
        // Both resume through queued calls, which only a running loop delivers.
        QVERIFY(!first && !second);
        QVERIFY(waitForExitWork(std::chrono::seconds(20)));
        QVERIFY(first && second);
        QVERIFY(capture.lines().isEmpty());
    }

    void exitWorkLeftAtTheLimitIsLogged() {
        MessageCapture capture;
        ManualClock clock;
        bool done = false;
        startExitWork(sleepThenMark(clock, 1000, done));
        QVERIFY(!waitForExitWork(std::chrono::milliseconds(20)));
        QCOMPARE(capture.lines(),
                 QStringList{QStringLiteral("[exit] 1 task(s) still running after 20 ms")});
        // Ended here, so the count is right for the tests after this one.
        clock.advance(std::chrono::milliseconds(1000));
        QVERIFY(done);
        QVERIFY(waitForExitWork(std::chrono::milliseconds(0)));
    }

    void detachedFailureOfForeignErrorIsLogged() {
        MessageCapture capture;
        startDetached([]() -> QCoro::Task<> {
            throw std::out_of_range("index 7 out of range");
            co_return;
        }());
        const QStringList lines = capture.lines();
        QCOMPARE(lines.value(0), QStringLiteral("[zone-error] index 7 out of range"));
        QVERIFY(lines.value(1).startsWith("#0 "));
    }
};

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
