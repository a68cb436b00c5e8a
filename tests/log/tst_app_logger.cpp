/*
 * Checks AppLogger against real files in a temporary directory: line format, opening and
 * appending, escaping, order between tasks and threads, and what happens when writing fails. The
 * file tests share one pattern: take a new support directory, build a logger whose callback
 * returns it, run init(), log, then read the file back and compare the text with the stamps
 * stripped off. The time zone is process-wide state, set to UTC at the start, changed by the
 * format test for its row and set to UTC again after a match. The Qt message handler is
 * process-wide too, so a test that installs it also takes it out before its logger is destroyed.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <ctime>
#include <memory>
#include <vector>

#include "async/start_detached.h"
#include "async/system_clock.h"
#include "log/app_logger.h"
#include "log/error_capture.h"

using namespace std::chrono;

namespace {

// Splitting text that ends in a line feed leaves one empty piece at the end, which is dropped:
// "a\nb\n" gives two lines. Empty lines elsewhere stay and count in the sizes the tests compare. A
// file that cannot be opened gives an empty list, just as an empty file does.
QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Stamp of the form "[2026-12-14T09:28:59.123] " or with microseconds.
const QRegularExpression stamp(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?\] )");

// A line without a stamp gives a marker text instead of an empty string, so it cannot be mistaken
// for a stamped line with an empty message.
QString messageOf(const QString& line) {
    const auto match = stamp.match(line);
    return match.hasMatch() ? line.mid(match.capturedLength()) : QStringLiteral("<no stamp>");
}

// The stamp of `line` in a form that sorts as the time does: "2026-12-14T09:28:59.123000".
QString sortableStamp(const QString& line) {
    const auto match = stamp.match(line);
    // Position 1 skips the bracket and 23 characters reach to the milliseconds. Group 1 is empty
    // when the microseconds were left out, so it is padded: ".123" becomes ".123000" and compares
    // correctly with ".123456".
    return line.mid(1, 23) + match.captured(1).leftJustified(3, QLatin1Char('0'));
}

// The coroutine writes to the local `path` by reference and the result is read right after
// startDetached(), so this works only while init() finishes without suspending.
QString initSync(AppLogger& logger) {
    QString path;
    auto task = [&]() -> QCoro::Task<> { path = co_await logger.init(); };
    startDetached(task());
    return path;
}

}  // namespace

class TestAppLogger : public QObject {
    Q_OBJECT
private:
    // The directory is removed with its contents when the test object is destroyed.
    QTemporaryDir dir_;
    int counter_ = 0;
    // Only makes up a path, "1", "2" and so on inside dir_, without creating the directory. A new
    // number for each call keeps one test's log lines out of another's counts.
    QString freshSupportDir() { return dir_.filePath(QString::number(++counter_)); }

private Q_SLOTS:
    void initTestCase() {
        qputenv("TZ", "UTC");
        // The C library takes over a changed TZ when tzset() is called.
        tzset();
    }

    void lineFormat_data() {
        QTest::addColumn<qint64>("microsSinceEpoch");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // Whole seconds turned into microseconds, so that a row can add its fraction directly:
        // 123000 is 123 ms and 1 is a single microsecond.
        const qint64 base = 1797240539LL * 1000000;  // 2026-12-14T09:28:59Z
        QTest::newRow("milliseconds only") << base + 123000 << "UTC"
                                           << "[player] x"
                                           << "[2026-12-14T09:28:59.123] [player] x";
        QTest::newRow("microseconds shown when not zero") << base + 123456 << "UTC"
                                                          << "m"
                                                          << "[2026-12-14T09:28:59.123456] m";
        QTest::newRow("one microsecond") << base + 1 << "UTC"
                                         << "m"
                                         << "[2026-12-14T09:28:59.000001] m";
        QTest::newRow("whole second") << base << "UTC"
                                      << "m"
                                      << "[2026-12-14T09:28:59.000] m";
        // The space after the bracket belongs to the stamp and stays even when nothing follows it.
        QTest::newRow("empty message") << base + 5000 << "UTC"
                                       << ""
                                       << "[2026-12-14T09:28:59.005] ";
        // Warsaw is one hour ahead of UTC in December, so 09:28:59 is written as 10:28:59.
        QTest::newRow("local time, no zone designator") << base + 7000 << "Europe/Warsaw"
                                                        << "m"
                                                        << "[2026-12-14T10:28:59.007] m";
        QTest::newRow("line feeds kept") << base << "UTC"
                                         << "#0 a\n#1 b"
                                         << "[2026-12-14T09:28:59.000] #0 a\n#1 b";
        QTest::newRow("other control characters escaped")
            << base << "UTC" << QStringLiteral("a") + QChar(0) + "b\rc\x1b\x7f\td"
            << "[2026-12-14T09:28:59.000] a\\u0000b\\u000dc\\u001b\\u007f\td";
    }

    void lineFormat() {
        QFETCH(qint64, microsSinceEpoch);
        QFETCH(QString, zone);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        qputenv("TZ", zone.toUtf8());
        tzset();
        const system_clock::time_point time{microseconds(microsSinceEpoch)};
        QCOMPARE(AppLogger::formatLine(time, message), expected);
        qputenv("TZ", "UTC");
        tzset();
    }

    void initOpensOnceAndAppends() {
        const QString support = freshSupportDir();
        const QString expectedPath = QDir(support).filePath("logs/kov_station.log");
        QDir().mkpath(QDir(support).filePath("logs"));
        {
            // The inner block closes this file, and so flushes it, before the logger opens the
            // same path.
            QFile earlier(expectedPath);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier line\n");
        }

        AppLogger logger([&] { return support; });
        // The count of three lines below shows that this one is neither written nor kept for
        // later.
        logger.log("dropped: before init");
        QCOMPARE(initSync(logger), expectedPath);
        // A second init() gives the same path and adds no second "writing to" line.
        QCOMPARE(initSync(logger), expectedPath);
        QCOMPARE(logger.logFilePath().value_or(QString()), expectedPath);
        logger.log("after init");

        const QStringList lines = readLines(expectedPath);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("earlier line"));
        QCOMPARE(messageOf(lines[1]), "[logger] writing to " + expectedPath);
        QCOMPARE(messageOf(lines[2]), QStringLiteral("after init"));

        // A second run of the program appends to the same file.
        AppLogger restarted([&] { return support; });
        QCOMPARE(initSync(restarted), expectedPath);
        // The three lines from before plus the second logger's own "writing to" line.
        QCOMPARE(readLines(expectedPath).size(), 4);
    }

    void controlBytesNeverReachTheFile() {
        const QString support = freshSupportDir();
        AppLogger logger([&] { return support; });
        const QString path = initSync(logger);
        // The carriage return is followed by text shaped like a stamp, so if it were written raw,
        // the rest could be shown as a separate log line.
        const QString hostile = QStringLiteral("[metadata] title: a") + QChar(0) +
                                "\r[2026-12-14T09:28:59.000] [player] forged";
        logger.log(hostile);
        // Both ways of logging have to escape alike; the loop below expects the same text from
        // each.
        logger.logImmediately(hostile);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.contains('\0'));
        QVERIFY(!bytes.contains('\r'));
        const QStringList lines = readLines(path);
        QCOMPARE(lines.size(), 3);  // "writing to", then the two
        for (int i = 1; i < 3; ++i) {
            QCOMPARE(messageOf(lines[i]),
                     QStringLiteral("[metadata] title: a\\u0000\\u000d[2026-12-14T09:28:59.000] "
                                    "[player] forged"));
        }
    }

    void emptyMessages() {
        const QString support = freshSupportDir();
        AppLogger logger([&] { return support; });
        const QString path = initSync(logger);
        // A null string and no value at all print nothing, whereas log() with an empty string
        // still writes a stamped line. That makes three lines: "writing to", "printed" and the
        // empty one.
        logger.debugPrint(QString());
        logger.debugPrint(std::nullopt);
        logger.debugPrint(QStringLiteral("printed"), 80);
        logger.log(QString());
        const QStringList lines = readLines(path);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(messageOf(lines[1]), QStringLiteral("printed"));
        QVERIFY(stamp.match(lines[2]).hasMatch());
        QCOMPARE(messageOf(lines[2]), QString());
    }

    void linesKeepCallOrderAcrossTasksAndThreads() {
        const QString support = freshSupportDir();
        AppLogger logger([&] { return support; });
        const QString path = initSync(logger);

        bool done = false;
        // The closure and the locals it refers to are used again after the sleep, so they have to
        // outlive both tasks. The wait for `done` keeps them in scope.
        auto writer = [&](QString name, int delayMs) -> QCoro::Task<> {
            co_await Clock::system().sleep(milliseconds(delayMs));
            logger.log(name + " first");
            logger.log(name + " second");
            // The late task sleeps 20 ms and the early one 1 ms, so the late one's flag stands for
            // both.
            if (name == "late") {
                done = true;
            }
        };
        startDetached(writer("early", 1));
        startDetached(writer("late", 20));
        QTRY_VERIFY(done);

        std::unique_ptr<QThread> worker(QThread::create([&] {
            for (int i = 0; i < 200; ++i) {
                logger.log(QStringLiteral("worker %1 ").arg(i) + QString(100, QLatin1Char('x')));
            }
        }));
        worker->start();
        QVERIFY(worker->wait(QDeadlineTimer(20000)));
        // One opening line, two lines from each of the two tasks, and the worker's 200.
        QTRY_COMPARE(readLines(path).size(), 1 + 4 + 200);

        const QStringList lines = readLines(path);
        QCOMPARE(messageOf(lines[1]), QStringLiteral("early first"));
        QCOMPARE(messageOf(lines[2]), QStringLiteral("early second"));
        QCOMPARE(messageOf(lines[3]), QStringLiteral("late first"));
        QCOMPARE(messageOf(lines[4]), QStringLiteral("late second"));
        for (int i = 0; i < 200; ++i) {
            QCOMPARE(messageOf(lines[5 + i]),
                     QStringLiteral("worker %1 ").arg(i) + QString(100, QLatin1Char('x')));
        }
    }

    // Threads log at once, half of them through Qt's debug output, while the main thread logs
    // as many and never runs its event loop. When the threads are done every line is in the file,
    // whole, each thread's lines in the order it logged them, and the stamps in file order.
    void linesFromManyThreadsAreAllWrittenWholeAndInOrder() {
        const QString support = freshSupportDir();
        AppLogger logger([&] { return support; });
        const QString path = initSync(logger);
        ErrorCapture::installMessageHandler(logger);

        constexpr int kThreads = 4;
        constexpr int kLines = 1000;
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.emplace_back(QThread::create([&, t] {
                for (int i = 0; i < kLines; ++i) {
                    // Lengths vary, so that a torn line cannot pass for a whole one.
                    const QString text = QStringLiteral("t%1 %2 ").arg(t).arg(i) +
                                         QString(i % 300, QLatin1Char('x'));
                    if (t % 2 == 0) {
                        logger.log(text);
                    } else {
                        // Without noquote() the text would be put in quotes and would not match
                        // the expected form.
                        qInfo().noquote() << text;
                    }
                }
            }));
            workers.back()->start();
        }
        for (int i = 0; i < kLines; ++i) {
            // The main thread writes as number 4, one past the workers, and without any padding.
            logger.log(QStringLiteral("t%1 %2 ").arg(kThreads).arg(i));
        }
        for (auto& worker : workers) {
            QVERIFY(worker->wait(QDeadlineTimer(60000)));
        }
        // Comes before the comparisons because a failed one returns at once, which would leave the
        // handler installed after the logger is gone.
        qInstallMessageHandler(nullptr);

        const QStringList lines = readLines(path);
        QCOMPARE(logger.droppedLineCount(), 0);
        QCOMPARE(lines.size(), 1 + (kThreads + 1) * kLines);
        static const QRegularExpression form(R"(^t(\d) (\d+) (x*)$)");
        std::vector<int> next(kThreads + 1, 0);
        QString previousStamp;
        for (qsizetype n = 1; n < lines.size(); ++n) {
            const auto match = form.match(messageOf(lines[n]));
            QVERIFY2(match.hasMatch(), qPrintable(lines[n]));
            const int thread = match.captured(1).toInt();
            const int index = match.captured(2).toInt();
            // Each thread's numbers must run 0, 1, 2 and so on, so a lost, repeated or swapped
            // line shows up here.
            QCOMPARE(index, next[thread]);
            ++next[thread];
            if (thread < kThreads) {
                QCOMPARE(match.capturedLength(3), index % 300);
            }
            const QString lineStamp = sortableStamp(lines[n]);
            // Stamps of equal width compare as text in time order. Equal stamps are allowed, since
            // two lines can fall in the same microsecond.
            QVERIFY2(lineStamp >= previousStamp, qPrintable(lines[n - 1] + '\n' + lines[n]));
            previousStamp = lineStamp;
        }
    }

    // A line logged after another thread's log() has returned comes after that line in the
    // file, whichever threads they are: the main thread and two others take turns.
    void lineLoggedAfterAnotherReturnedFollowsIt() {
        const QString support = freshSupportDir();
        AppLogger logger([&] { return support; });
        const QString path = initSync(logger);

        constexpr int kParties = 3;
        constexpr int kRounds = 300;
        std::atomic<int> turn{0};
        auto takeTurns = [&](int party) {
            for (int round = 0; round < kRounds; ++round) {
                // Turn numbers are dealt out round by round: with three parties, party 1 owns turn
                // 7 in round 2 (2 * 3 + 1).
                const int mine = round * kParties + party;
                for (int seen = turn.load(); seen != mine; seen = turn.load()) {
                    // Blocks only while the value is still `seen`, so a change between the load
                    // and this call is not missed. The loop then checks again, as the new turn may
                    // be another party's.
                    turn.wait(seen);
                }
                logger.log(QStringLiteral("turn %1").arg(mine));
                // The turn passes on only after log() has returned, which is the very order the
                // file must show.
                turn.store(mine + 1);
                // Waking just one waiter could pick a party whose turn it is not, and the rest
                // would stay asleep.
                turn.notify_all();
            }
        };
        std::vector<std::unique_ptr<QThread>> workers;
        for (int party = 1; party < kParties; ++party) {
            workers.emplace_back(QThread::create(takeTurns, party));
            workers.back()->start();
        }
        // The main thread owns turn 0, so it must play its part before waiting for the workers,
        // which cannot move until it does.
        takeTurns(0);
        for (auto& worker : workers) {
            QVERIFY(worker->wait(QDeadlineTimer(60000)));
        }

        const QStringList lines = readLines(path);
        QCOMPARE(lines.size(), 1 + kParties * kRounds);
        for (int n = 0; n < kParties * kRounds; ++n) {
            QCOMPARE(messageOf(lines[1 + n]), QStringLiteral("turn %1").arg(n));
        }
    }

    void failingDiskDropsLinesWithoutFeedback() {
        const QString support = freshSupportDir();
        QDir().mkpath(QDir(support).filePath("logs"));
        // On Linux /dev/full can be opened but refuses each write as if the disk were full, so
        // init() succeeds and the writing fails.
        QVERIFY(QFile::link("/dev/full", QDir(support).filePath("logs/kov_station.log")));
        AppLogger logger([&] { return support; });
        initSync(logger);
        QCOMPARE(logger.droppedLineCount(), 1);  // the "writing to" line

        // Debug output routed into the failing log must not feed on itself.
        ErrorCapture::installMessageHandler(logger);
        qInfo("[player] one");
        qWarning("[player] two");
        logger.log("three");
        qInstallMessageHandler(nullptr);
        // The first line plus these three. If a failed write reported itself through Qt's output,
        // the handler would bring it back here and the count would be higher.
        QCOMPARE(logger.droppedLineCount(), 4);
    }

    void unusableDirectoryFailsInit() {
        const QString support = freshSupportDir();
        QDir().mkpath(support);
        QFile blocker(QDir(support).filePath("logs"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
        blocker.close();

        AppLogger logger([&] { return support; });
        bool failed = false;
        auto attempt = [&]() -> QCoro::Task<> {
            try {
                co_await logger.init();
            } catch (const std::exception&) {
                // The exception has to be caught inside the coroutine; the test sees only the
                // flag, straight after startDetached().
                failed = true;
            }
        };
        startDetached(attempt());
        QVERIFY(failed);
        QVERIFY(!logger.logFilePath());
        logger.log("nowhere to go");  // dropped, no crash
    }
};

QTEST_GUILESS_MAIN(TestAppLogger)
#include "tst_app_logger.moc"
