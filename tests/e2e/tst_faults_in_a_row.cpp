// Mount faults of every kind on the real program, one after another without a pause: each must
// end with the station heard again from the endpoint the failover order names, the program must
// survive all of them and quit cleanly. The silences are printed per kind for reference; the
// bench (bench/soak.cpp, --faults 100) runs the long version and holds them to targets.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "ci_skip.h"
#include "fault_run.h"
#include "kov_station_process.h"
#include "sink_recorder.h"
#include "station_sim_process.h"
#include "x11_session.h"

namespace {

QString screenPath(const QString& name) {
    return QDir(QStringLiteral(SCREENS_DIR)).filePath(name);
}

}  // namespace

class TestFaultsInARow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everyFaultResumesOnTheNextEndpoint();
};

void TestFaultsInARow::initTestCase() {
    if (!hasHeadlessSession()) {
        KOV_SKIP_OUTSIDE_CI(headlessSessionNeeded);
    }
    const QString missing = firstMissingProgram({"parec", "dbus-send", "xdotool"});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QVERIFY(QDir().mkpath(QStringLiteral(SCREENS_DIR)));
}

void TestFaultsInARow::everyFaultResumesOnTheNextEndpoint() {
    // Two rounds of the five kinds; KOV_FAULT_COUNT changes the number.
    bool ok = false;
    const int wanted = qEnvironmentVariable("KOV_FAULT_COUNT").toInt(&ok);
    const int count = ok && wanted > 0 ? wanted : 10;

    QTemporaryDir home;
    QVERIFY(home.isValid());
    StationSimProcess sim(QStringLiteral(STATION_SIM_PATH));
    QString error;
    QVERIFY2(sim.start(QStringLiteral(STATION_SIM_CACHE), home.filePath("station.ini"), {}, &error),
             qPrintable(error));
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(writeListenerPreferences(home.path(), "highQuality=true\nautoPlayOnLaunch=true\n"));
    KovStationProcess app(QStringLiteral(KOV_STATION_PATH), home.path(),
                          home.filePath("station.ini"));
    app.captureStandardError();
    X11Session window;
    QVERIFY2(app.startAndShow(window, QStringLiteral("KOV Station"), 60'000), "no window");

    FaultRun run(app, sim, recorder, highQualityEndpointOrder());
    QVERIFY2(run.waitForFirstSound(60'000, &error), qPrintable(error));
    QMap<QString, QList<qint64>> silences;
    QStringList problems;
    for (int i = 0; i < count && app.running(); ++i) {
        const MountFaultKind kind = allMountFaults[i % std::size(allMountFaults)];
        const FaultOutcome outcome = run.inject(kind);
        qInfo("fault %d %s on %s: failovers %lld (%s), played on %s, silence %lld ms%s%s", i + 1,
              qPrintable(mountFaultName(kind)), qPrintable(outcome.fromEndpoint),
              static_cast<long long>(outcome.failoverErrors.size()),
              qPrintable(outcome.failoverErrors.join(QStringLiteral("; "))),
              qPrintable(outcome.resumedEndpoint.isEmpty() ? QStringLiteral("nothing")
                                                           : outcome.resumedEndpoint),
              static_cast<long long>(outcome.silenceMs), outcome.ok() ? "" : ": ",
              qPrintable(outcome.problem));
        if (!outcome.ok()) {
            problems << QStringLiteral("fault %1 (%2 on %3): %4")
                            .arg(i + 1)
                            .arg(mountFaultName(kind), outcome.fromEndpoint, outcome.problem);
        } else {
            silences[mountFaultName(kind)] << outcome.silenceMs;
        }
        // Three seconds of the station between faults, as the failover order goes round.
        run.idle(3000);
    }
    for (auto it = silences.cbegin(); it != silences.cend(); ++it) {
        qInfo("%-8s silence median %lld ms, worst %lld ms (%lld faults)", qPrintable(it.key()),
              static_cast<long long>(median(it.value())),
              static_cast<long long>(*std::max_element(it.value().cbegin(), it.value().cend())),
              static_cast<long long>(it.value().size()));
    }
    const bool survived = app.running();
    const int exitCode = app.quit();
    QFile::remove(screenPath(QStringLiteral("faultsInARow.log")));
    QFile::copy(app.logPath(), screenPath(QStringLiteral("faultsInARow.log")));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QVERIFY2(survived, qPrintable(QString::fromUtf8(app.standardError())));
    QCOMPARE(exitCode, 0);
    QVERIFY2(app.log().indexOf(QStringLiteral("[uncaught]")) < 0, "an uncaught error was logged");
}

QTEST_MAIN(TestFaultsInARow)
#include "tst_faults_in_a_row.moc"
