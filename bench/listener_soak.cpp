// The listener soak of tests/e2e, longer and without stopping at the first failure: a seeded
// random listener on the real program against the loopback station, then a table of what it
// did and met. Needs an X display, a session bus and the null sink:
//
//     scripts/headless-env.sh build/<dir>/bench/listener_soak [--seed N] [--seconds S] [--steps N]
//
// Default: a seed from the time (or KOV_SOAK_SEED), 600 s. Exits 1 when a check failed. The
// program's log is left in the current folder as listener_soak-<seed>.log.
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

void spread(const char* what, const QList<qint64>& values) {
    row(what, values.isEmpty() ? QStringLiteral("-")
                               : QStringLiteral("median %1 ms, max %2 ms (%3)")
                                     .arg(percentile(values, 50))
                                     .arg(percentile(values, 100))
                                     .arg(values.size()));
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
    spread("fault -> station heard again", figures.recoveryMs);
    row("sound checks (windows with drop-outs)",
        QStringLiteral("%1 (%2)").arg(figures.soundChecks).arg(figures.dropOutWindows));
    spread("behind live, dial at the live edge", figures.liveLagMs);
    spread("|heard - dial|, dial rewound", figures.rewindErrorMs);
    row("VmRSS start -> end", QStringLiteral("%1 -> %2 MB")
                                  .arg(double(figures.memoryStart.rssKb) / 1024, 0, 'f', 1)
                                  .arg(double(figures.memoryEnd.rssKb) / 1024, 0, 'f', 1));
    row("VmHWM start -> end", QStringLiteral("%1 -> %2 MB")
                                  .arg(double(figures.memoryStart.hwmKb) / 1024, 0, 'f', 1)
                                  .arg(double(figures.memoryEnd.hwmKb) / 1024, 0, 'f', 1));
    row("exit code after quit", QString::number(exitCode));
    row("failures", QString::number(figures.failures.size()));
    for (const QString& failure : figures.failures) {
        std::printf("  %s\n", qPrintable(failure));
    }
    return figures.failures.isEmpty() && exitCode == 0 ? 0 : 1;
}
