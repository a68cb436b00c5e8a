// The listener soak of tests/e2e, longer and without stopping at the first failure: a seeded
// random listener on the real program against the loopback station, then a table of what it
// did and met. Needs an X display, a session bus and the null sink:
//
//     scripts/headless-env.sh build/<dir>/bench/listener_soak [--seed N] [--seconds S] [--steps N]
//
// Default: a seed from the time (or KOV_SOAK_SEED), 600 s. The table at the end compares what
// the checks measured with their limits; it exits 1 when a check failed, none of the sound
// checks ran, or the program did not quit with 0. The program's log is left in the current
// folder as listener_soak-<seed>.log.
#include <unistd.h>
#include <QGuiApplication>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <limits>

#include "listener_soak.h"

namespace {

qint64 percentile(QList<qint64> values, int percent) {
    if (values.isEmpty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[std::min<qsizetype>(values.size() - 1, values.size() * percent / 100)];
}

void row(const char* what, const QString& value) {
    std::printf("%-38s %s\n", what, qPrintable(value));
}

/// A row whose figure is compared with its target; whether it was met.
bool checked(const char* what, const QString& value, const QString& target, bool met) {
    std::printf("%-38s %s; target %s: %s\n", what, qPrintable(value), qPrintable(target),
                met ? "met" : "MISSED");
    return met;
}

QString spread(const QList<qint64>& values) {
    return values.isEmpty() ? QStringLiteral("none")
                            : QStringLiteral("min %1, median %2, max %3 ms (%4)")
                                  .arg(percentile(values, 0))
                                  .arg(percentile(values, 50))
                                  .arg(percentile(values, 100))
                                  .arg(values.size());
}

/// Every value within [low, high]; true when there are none (no check of that kind ran).
bool allWithin(const QList<qint64>& values, qint64 low, qint64 high) {
    return std::all_of(values.cbegin(), values.cend(),
                       [=](qint64 value) { return value >= low && value <= high; });
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    SoakSettings settings;
    settings.seed = soakSeedFromEnvironment();
    settings.durationMs = 600'000;
    settings.stopAtFirstFailure = false;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i + 1 < arguments.size(); i += 2) {
        bool ok = false;
        const qint64 value = arguments[i + 1].toLongLong(&ok);
        if (!ok || value < 0) {
            std::fprintf(stderr, "not a number: %s\n", qPrintable(arguments[i + 1]));
            return 2;
        }
        if (arguments[i] == QLatin1String("--seed")) {
            settings.seed = quint64(value);
        } else if (arguments[i] == QLatin1String("--seconds")) {
            settings.durationMs = value * 1000;
        } else if (arguments[i] == QLatin1String("--steps")) {
            settings.maxSteps = int(value);
            settings.durationMs = std::numeric_limits<qint64>::max();
        } else {
            std::fprintf(stderr, "usage: listener_soak [--seed N] [--seconds S] [--steps N]\n");
            return 2;
        }
    }
    if (arguments.size() % 2 != 0) {
        std::fprintf(stderr, "usage: listener_soak [--seed N] [--seconds S] [--steps N]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") ||
        QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty()) {
        std::fprintf(stderr, "run under scripts/headless-env.sh with playerctl installed\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf(
        "listener_soak: a seeded random listener on the kov_station program (%s) against\n"
        "station_sim on 127.0.0.1 (mounts /kov 128, /kov.aac 64, /radiokov192 192 and /radiokov\n"
        "320 kbit/s, 2-s burst on connect), fresh program folders, sound read from the null\n"
        "sink's monitor; it goes on after a failed check. Machine: %ld cores.\n",
        KOV_STATION_PATH, sysconf(_SC_NPROCESSORS_ONLN));
    settings.logCopyPath = QStringLiteral("listener_soak-%1.log").arg(settings.seed);

    ListenerSoak soak(settings, [](const QString& line) { std::printf("%s\n", qPrintable(line)); });
    QString error;
    if (!soak.setUp(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const SoakFigures figures = soak.run();
    const int exitCode = soak.quit();

    QStringList actions;
    for (auto it = figures.actions.cbegin(); it != figures.actions.cend(); ++it) {
        actions << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    }
    const qint64 tolerance = soakDialToleranceMs;
    const qint64 burst = soakBurstSeconds * 1000;
    std::printf("\n");
    row("seed", QString::number(figures.seed));
    row("steps / time", QStringLiteral("%1 in %2 s")
                            .arg(figures.steps)
                            .arg(double(figures.elapsedMs) / 1000, 0, 'f', 0));
    row("actions", actions.join(QStringLiteral(", ")));
    row("faults / failovers / recoveries", QStringLiteral("%1 / %2 / %3")
                                               .arg(figures.faults)
                                               .arg(figures.failovers)
                                               .arg(figures.recoveries));
    row("fault -> station heard again", spread(figures.recoveryMs) + " (for reference)");
    bool met = true;
    met &= checked("sound checks (windows with drop-outs)",
                   QStringLiteral("%1 (%2)").arg(figures.soundChecks).arg(figures.dropOutWindows),
                   QStringLiteral(">= 1 check"), figures.soundChecks >= 1);
    met &= checked("behind live, dial at the live edge", spread(figures.liveLagMs),
                   QStringLiteral("each in %1..%2 ms").arg(-tolerance).arg(tolerance + burst),
                   allWithin(figures.liveLagMs, -tolerance, tolerance + burst));
    met &= checked("|heard - dial|, dial rewound", spread(figures.rewindErrorMs),
                   QStringLiteral("each <= %1 ms").arg(tolerance),
                   allWithin(figures.rewindErrorMs, 0, tolerance));
    row("VmRSS start -> end", QStringLiteral("%1 -> %2 MB (for reference)")
                                  .arg(double(figures.memoryStart.rssKb) / 1024, 0, 'f', 1)
                                  .arg(double(figures.memoryEnd.rssKb) / 1024, 0, 'f', 1));
    row("VmHWM start -> end", QStringLiteral("%1 -> %2 MB (for reference)")
                                  .arg(double(figures.memoryStart.hwmKb) / 1024, 0, 'f', 1)
                                  .arg(double(figures.memoryEnd.hwmKb) / 1024, 0, 'f', 1));
    met &= checked("exit code after quit", QString::number(exitCode), QStringLiteral("0"),
                   exitCode == 0);
    met &= checked("failed checks", QString::number(figures.failures.size()), QStringLiteral("0"),
                   figures.failures.isEmpty());
    for (const QString& failure : figures.failures) {
        std::printf("  %s\n", qPrintable(failure));
    }
    return met ? 0 : 1;
}
