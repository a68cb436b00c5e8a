// The real program under a seeded random listener (tests/e2e/listener_soak.h), and quitting it
// over MPRIS while it plays the 320 kbit/s mount, which must end cleanly every time (also in the
// sanitizer build). The soak's seed is printed first; KOV_SOAK_SEED=<seed> replays it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ci_skip.h"
#include "kov_station_process.h"
#include "listener_soak.h"
#include "sink_recorder.h"
#include "station_sim_process.h"
#include "x11_session.h"

namespace {

// Fixed points in the window: if the controls move, the clicks miss them and the waits for the
// preference or the log line run out.
constexpr QPoint transportButton{90, 29};
constexpr QPoint qualityButton{808, 29};

QString screenPath(const QString& name) {
    return QDir(QStringLiteral(SCREENS_DIR)).filePath(name);
}

}  // namespace

// The two cases share no station, recording or home folder; what they have in common is the check
// of the session and tools, and the folder for copied logs.
class TestListenerSoak : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void listenerSoak();
    void quitWhilePlayingEndsCleanly();
};

void TestListenerSoak::initTestCase() {
    if (!hasHeadlessSession()) {
        KOV_SKIP_OUTSIDE_CI(headlessSessionNeeded);
    }
    const QString missing = firstMissingProgram({"xdotool", "playerctl", "parec", "dbus-send"});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    // QFile::copy does not create folders, so the one for the logs has to exist before either case
    // runs.
    QVERIFY(QDir().mkpath(QStringLiteral(SCREENS_DIR)));
}

void TestListenerSoak::listenerSoak() {
    SoakSettings settings;
    settings.seed = soakSeedFromEnvironment();
    bool ok = false;
    const int seconds = qEnvironmentVariable("KOV_SOAK_SECONDS").toInt(&ok);
    // An unset, unreadable, zero or negative value falls back to 75 s, while "20" gives 20,000 ms.
    // The long long factor keeps a large number of seconds from overflowing int.
    settings.durationMs = ok && seconds > 0 ? seconds * 1000LL : 75'000;
    settings.logCopyPath = screenPath(QStringLiteral("listenerSoak.log"));
    ListenerSoak soak(settings, [](const QString& line) { qInfo().noquote() << line; });
    QString error;
    QVERIFY2(soak.setUp(&error), qPrintable(error));
    const SoakFigures figures = soak.run();
    // The program is quit before the failures are looked at, because a failing QVERIFY returns at
    // once and would skip the quit.
    const int exitCode = soak.quit();
    QVERIFY2(figures.failures.isEmpty(), qPrintable(figures.failures.join(QStringLiteral("\n"))));
    // A run without a single step would also have no failures, so it must not pass as a success.
    QVERIFY(figures.steps > 0);
    QCOMPARE(exitCode, 0);
}

// One station and one recording serve three launches of the program. Each launch waits for the
// log, presses play, proves that sound reaches the sink and then quits in mid-stream.
void TestListenerSoak::quitWhilePlayingEndsCleanly() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    StationSimProcess sim(QStringLiteral(STATION_SIM_PATH));
    QString error;
    QVERIFY2(sim.start(QStringLiteral(STATION_SIM_CACHE), home.filePath("station.ini"), {}, &error),
             qPrintable(error));
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    X11Session window;
    // The same folders each time: the quality chosen in the first run stays high.
    for (int run = 1; run <= 3; ++run) {
        KovStationProcess app(QStringLiteral(KOV_STATION_PATH), home.path(),
                              home.filePath("station.ini"));
        app.captureStandardError();
        // The log's length before the launch: searches from here on cannot be satisfied by lines
        // an earlier run left in the same folder.
        const qsizetype from = app.log().size();
        QVERIFY2(app.startAndShow(window, QStringLiteral("KOV Station"), 60'000),
                 qPrintable(QStringLiteral("run %1: no window; stderr:\n%2\nlog:\n%3")
                                .arg(run)
                                .arg(QString::fromUtf8(app.standardError()), app.log().mid(from))));
        QVERIFY(app.waitForLog(QStringLiteral("[metadata] refresh done"), 60'000, from) >= 0);
        // The button toggles, so a press in a later run would switch high quality off again.
        // Waiting for the stored preference makes sure the choice has taken effect before play is
        // pressed.
        if (run == 1) {
            QVERIFY(window.click(qualityButton));
            QVERIFY(waitUntil(
                [&] { return app.preference(QStringLiteral("highQuality")).toString() == "true"; },
                10'000));
        }
        // Taken before the click, since the recording spans all three runs and sound from an
        // earlier one must not count.
        const qint64 pressedAt = recorder.nowMs();
        QVERIFY(window.click(transportButton));
        // The endpoint is part of the awaited text, so playback from a different mount does not
        // pass.
        QVERIFY2(app.waitForLog(QStringLiteral("[player] state playing=true processing=ready "
                                               "appStatus=PlaybackStatus.connecting "
                                               "endpoint=yrt-mp3-320"),
                                60'000, from) >= 0,
                 qPrintable(QStringLiteral("run %1: the 320 kbit/s mount never played").arg(run)));
        // The log line only tells what the player reports; this shows that audio came out of the
        // sink.
        QVERIFY2(waitUntil([&] { return recorder.firstSoundAfter(pressedAt).has_value(); }, 20'000),
                 qPrintable(QStringLiteral("run %1: no sound").arg(run)));
        // The case itself: the quit comes while the stream has been playing for a while.
        QTest::qWait(2000);

        const int exitCode = app.quit();
        // Read after the quit, so that messages written during shutdown are included.
        const QByteArray errors = app.standardError();
        // QFile::copy refuses to overwrite, so the copy from a previous test run goes first.
        // Copying ahead of the checks keeps the log of a failing run.
        QFile::remove(screenPath(QStringLiteral("quitWhilePlaying-%1.log").arg(run)));
        QFile::copy(app.logPath(), screenPath(QStringLiteral("quitWhilePlaying-%1.log").arg(run)));
        // Checked apart from the exit code, because the undefined behaviour sanitizer by default
        // prints "runtime error" and lets the program carry on, which can still end in 0.
        QVERIFY2(
            !errors.contains("Sanitizer") && !errors.contains("runtime error"),
            qPrintable(QStringLiteral("run %1 stderr:\n").arg(run) + QString::fromUtf8(errors)));
        QVERIFY2(exitCode == 0, qPrintable(QStringLiteral("run %1: exit code %2, stderr:\n%3")
                                               .arg(run)
                                               .arg(exitCode)
                                               .arg(QString::fromUtf8(errors))));
        QVERIFY2(app.log().indexOf(QStringLiteral("[uncaught]"), from) < 0,
                 qPrintable(app.log().mid(from)));
    }
}

// The Q_OBJECT class is defined in this source file, so its moc output has to be included here as
// well.
QTEST_MAIN(TestListenerSoak)
#include "tst_listener_soak.moc"
