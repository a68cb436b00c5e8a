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
        probe.setProgram(QStringLiteral(CRASH_PROBE_PATH));
        probe.setArguments({mode, home.path()});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The sanitizers would report the crash themselves; this test is about our report.
        environment.insert("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0");
        probe.setProcessEnvironment(environment);
        probe.start();
        QVERIFY(probe.waitForFinished(20000));
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);

        QStringList lines;
        for (const QString& line : readLines(QDir(home.path()).filePath("logs/kov_station.log"))) {
            lines << withoutStamp(line);
        }
        const qsizetype at = lines.indexOf(expected);
        QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
        QVERIFY2(lines.size() > at + 1, "no stack trace line");
        QCOMPARE(lines.count(expected), 1);
    }
};

int main(int argc, char** argv) {
    KovApplication app(argc, argv);
    TestErrorCapture test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_error_capture.moc"
