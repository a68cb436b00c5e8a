#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

#include "app/kov_application.h"
#include "async/start_detached.h"
#include "log/app_logger.h"
#include "log/error_capture.h"

namespace {

class ThrowingObject : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            throw std::runtime_error("handler failed");
        }
        return QObject::event(event);
    }
};

QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString withoutStamp(const QString& line) {
    const qsizetype end = line.indexOf(QStringLiteral("] "));
    return end < 0 ? line : line.mid(end + 2);
}

// Runs crash_probe in `mode` with its log under `home` and waits for it to end.
bool runProbe(QProcess& probe, const QString& mode, const QString& home) {
    probe.setProgram(QStringLiteral(CRASH_PROBE_PATH));
    probe.setArguments({mode, home});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The sanitizers would report the crash themselves; this test is about our report.
    environment.insert("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0");
    // A zone off UTC by hours and minutes, for the stamps the signal handler works out itself.
    environment.insert("TZ", "Asia/Kathmandu");
    probe.setProcessEnvironment(environment);
    probe.start();
    return probe.waitForFinished(20000);
}

// The probe's log, each line without its stamp.
QStringList probeMessages(const QString& home) {
    QStringList lines;
    for (const QString& line : readLines(QDir(home).filePath("logs/kov_station.log"))) {
        lines << withoutStamp(line);
    }
    return lines;
}

// Checks that every "[probe] thread <t> line <i>" line is whole and that each thread's lines
// run 0, 1, 2, ... with none missing; returns how many each thread has, or an empty list.
QList<int> probeLinesPerThread(const QStringList& lines) {
    static const QRegularExpression form(
        QStringLiteral(R"(^\[probe\] thread (\d) line (\d+)( x+)?$)"));
    QList<int> next(4, 0);
    for (const QString& line : lines) {
        if (!line.contains(QStringLiteral("[probe] thread"))) {
            continue;
        }
        const auto match = form.match(line);
        if (!match.hasMatch()) {
            qWarning().noquote() << "torn line:" << line;
            return {};
        }
        const int thread = match.captured(1).toInt();
        if (match.captured(2).toInt() != next[thread]) {
            qWarning().noquote() << "out of order:" << line;
            return {};
        }
        ++next[thread];
    }
    return next;
}

}  // namespace

class TestErrorCapture : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    AppLogger* logger_ = nullptr;
    QString logPath_;

    QStringList messages() {
        QStringList result;
        for (const QString& line : readLines(logPath_)) {
            result << withoutStamp(line);
        }
        return result;
    }

private Q_SLOTS:
    void initTestCase() {
        logger_ = new AppLogger([this] { return dir_.path(); }, this);
        auto init = [this]() -> QCoro::Task<> { logPath_ = co_await logger_->init(); };
        startDetached(init());
        QVERIFY(!logPath_.isEmpty());
        ErrorCapture::installMessageHandler(*logger_);
    }

    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    void debugOutputGoesToTheLog() {
        qDebug() << "plain print" << 42;
        qWarning("[player] warned");
        const QStringList lines = messages();
        QVERIFY(lines.contains(QStringLiteral("plain print 42")));
        QVERIFY(lines.contains(QStringLiteral("[player] warned")));
    }

    void exceptionInEventHandlerIsLoggedAndLoopGoesOn() {
        ThrowingObject target;
        QEvent event(QEvent::User);
        QCOMPARE(QCoreApplication::sendEvent(&target, &event), false);
        const QStringList lines = messages();
        const qsizetype at = lines.indexOf(QStringLiteral("[ui-error] handler failed"));
        QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
        QVERIFY(lines.value(at + 1).startsWith(QStringLiteral("#0 ")));

        // Still serving events.
        QEvent again(QEvent::User);
        QCoreApplication::sendEvent(&target, &again);
        QCOMPARE(messages().count(QStringLiteral("[ui-error] handler failed")), 2);
    }

    void fatalFailuresAreLoggedBeforeTheProcessEnds_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("uncaught exception") << "throw"
                                            << "[uncaught] probe failure";
        QTest::newRow("segmentation fault") << "segv"
                                            << "[uncaught] signal 11 (SIGSEGV)";
        QTest::newRow("abort") << "abort"
                               << "[uncaught] signal 6 (SIGABRT)";
    }

    void fatalFailuresAreLoggedBeforeTheProcessEnds() {
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        QTemporaryDir home;
        QProcess probe;
        QVERIFY(runProbe(probe, mode, home.path()));
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);

        const QStringList lines = probeMessages(home.path());
        const qsizetype at = lines.indexOf(expected);
        QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
        QVERIFY2(lines.size() > at + 1, "no stack trace line");
        QCOMPARE(lines.count(expected), 1);

        // The report is stamped in the same local time as the logger's first line.
        const QStringList stamped = readLines(QDir(home.path()).filePath("logs/kov_station.log"));
        auto timeOf = [](const QString& line) {
            return QDateTime::fromString(line.mid(1, 23), Qt::ISODateWithMs);
        };
        const QDateTime opened = timeOf(stamped.first());
        const QDateTime reported = timeOf(stamped[at]);
        QVERIFY2(opened.isValid() && reported.isValid(), qPrintable(stamped.join('\n')));
        QVERIFY2(opened.secsTo(reported) >= 0 && opened.secsTo(reported) < 600,
                 qPrintable(stamped.first() + '\n' + stamped[at]));
    }

    // Other threads' lines are in the file when their log() returns: an abort right after, or
    // the way the program quits (the loop ends, main() returns while threads still log), loses
    // none of them.
    void linesFromOtherThreadsSurviveTheEndOfTheProcess_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("crashes");
        QTest::newRow("abort") << "threads-abort" << true;
        QTest::newRow("quit") << "threads-exit" << false;
    }

    void linesFromOtherThreadsSurviveTheEndOfTheProcess() {
        QFETCH(QString, mode);
        QFETCH(bool, crashes);
        QTemporaryDir home;
        QProcess probe;
        QVERIFY(runProbe(probe, mode, home.path()));
        QCOMPARE(probe.exitStatus(), crashes ? QProcess::CrashExit : QProcess::NormalExit);
        if (!crashes) {
            QCOMPARE(probe.exitCode(), 0);
        }

        const QStringList lines = probeMessages(home.path());
        QCOMPARE(probeLinesPerThread(lines), QList<int>(4, 500));
        const qsizetype mainLine = lines.indexOf(QStringLiteral("[probe] main line 0"));
        QVERIFY2(mainLine >= 0, qPrintable(lines.join('\n')));
        // Logged after the threads were done, so after all of theirs.
        QCOMPARE(lines.lastIndexOf(QRegularExpression(QStringLiteral(R"(\[probe\] thread .*)"))),
                 mainLine - 1);
        const qsizetype report = lines.indexOf(QStringLiteral("[uncaught] signal 6 (SIGABRT)"));
        QCOMPARE(report > mainLine, crashes);
    }

    // The fatal-signal handler writes without the logger's lock: a signal that stops a thread
    // inside log(), holding the lock, is still reported, and what the other threads wrote
    // around the report is whole. Where the signal lands is up to the scheduler; the probe is
    // run until its stack trace shows it inside the write.
    void signalInsideLogIsReported() {
        bool insideWrite = false;
        for (int attempt = 0; attempt < 40 && !insideWrite; ++attempt) {
            QTemporaryDir home;
            QProcess probe;
            QVERIFY2(runProbe(probe, QStringLiteral("signal-in-log"), home.path()),
                     "the probe hangs");
            QCOMPARE(probe.exitStatus(), QProcess::CrashExit);

            const QStringList lines = probeMessages(home.path());
            const QString expected = QStringLiteral("[uncaught] signal 11 (SIGSEGV)");
            QCOMPARE(lines.count(expected), 1);
            const qsizetype at = lines.indexOf(expected);
            QVERIFY2(lines.size() > at + 1, "no stack trace line");
            const QList<int> perThread = probeLinesPerThread(lines);
            QCOMPARE(perThread.size(), 4);
            QVERIFY(perThread[0] + perThread[1] + perThread[2] + perThread[3] >= 2000);
            insideWrite = lines.mid(at + 1).join('\n').contains(QStringLiteral("QIODevice5write"));
        }
        QVERIFY2(insideWrite, "the signal never came during a write");
    }
};

int main(int argc, char** argv) {
    KovApplication app(argc, argv);
    TestErrorCapture test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_error_capture.moc"
