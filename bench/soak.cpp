// A long listen to the real program: 320 kbit/s from station_sim, a new track every 15 s, the
// window hidden to the tray, a mount fault of each kind in turn every few minutes. Once a minute
// it prints what the process holds (memory, CPU of that minute, descriptors, threads, log size);
// per fault, the silence a listener heard until the next endpoint's tones. Needs an X display,
// a session bus, the null sink and trayer:
//
//     scripts/headless-env.sh build/<dir>/bench/soak_bench [--minutes M] [--fault-every S]
//     scripts/headless-env.sh build/<dir>/bench/soak_bench --faults N [--gap S]
//
// Default: 10 minutes, a fault every 300 s. With --faults it sets N faults one after another
// instead, each S seconds (default 3) after the station was heard again from the last one.
// Targets: RSS at the end at most 2 MB above the first minute's; every fault heard through
// within its back-off (PlaybackController's table, failures counted in a row as the program
// counts them) plus 1 s, on the failover order's next endpoint; descriptors and threads at the
// end at most 2 above the first minute's; the window hidden throughout; exit code 0 after quit.
// The program's log is left in the current folder as soak-<time>.log. Exit code 1 on a miss.
#include <dirent.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "bench_verdict.h"
#include "fault_run.h"
#include "kov_station_process.h"
#include "sink_recorder.h"
#include "station_sim_process.h"
#include "x11_session.h"

namespace {

constexpr QPoint minimizeButton{932, 29};
constexpr double rssGrowthTargetMb = 2;
constexpr int descriptorTolerance = 2;
constexpr int threadTolerance = 2;
constexpr int stationBitrateKbps = 320;
constexpr int trackSeconds = 15;

struct Options {
    int minutes = 10;
    int faultEverySeconds = 300;
    int faults = 0;  // > 0: that many faults one after another instead of a timed run
    int gapSeconds = 3;
};

/// What /proc says about the program at one moment; -1 where it could not be read.
struct ProcessSample {
    qint64 rssKb = -1;
    qint64 anonKb = -1;
    qint64 pssKb = -1;
    qint64 heapRssKb = -1;
    qint64 heapDirtyKb = -1;
    double cpuSeconds = -1;
    int descriptors = -1;
    int threads = -1;
    qint64 logBytes = -1;
    qint64 wallMs = 0;
};

qint64 kbField(const QByteArray& line) {
    return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
}

ProcessSample sampleProcess(qint64 pid, const QString& logPath, qint64 wallMs) {
    ProcessSample sample;
    sample.wallMs = wallMs;
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    QFile status(proc + QStringLiteral("status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                sample.rssKb = kbField(line);
            } else if (line.startsWith("RssAnon:")) {
                sample.anonKb = kbField(line);
            } else if (line.startsWith("Threads:")) {
                sample.threads = int(kbField(line));
            }
        }
    }
    QFile rollup(proc + QStringLiteral("smaps_rollup"));
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : rollup.readAll().split('\n')) {
            if (line.startsWith("Pss:")) {
                sample.pssKb = kbField(line);
            }
        }
    }
    // The [heap] mapping is malloc's main arena (the brk heap); other threads' arenas are
    // anonymous mappings, counted in RssAnon.
    QFile smaps(proc + QStringLiteral("smaps"));
    if (smaps.open(QIODevice::ReadOnly)) {
        bool inHeap = false;
        for (const QByteArray& line : smaps.readAll().split('\n')) {
            if (!line.isEmpty() && !line.contains(':')) {
                continue;
            }
            const bool mappingHeader =
                line.size() > 8 && line.indexOf('-') > 0 && line.indexOf('-') < line.indexOf(' ');
            if (mappingHeader) {
                inHeap = line.trimmed().endsWith("[heap]");
                if (inHeap) {
                    sample.heapRssKb = 0;
                    sample.heapDirtyKb = 0;
                }
            } else if (inHeap && line.startsWith("Rss:")) {
                sample.heapRssKb += kbField(line);
            } else if (inHeap && line.startsWith("Private_Dirty:")) {
                sample.heapDirtyKb += kbField(line);
            }
        }
    }
    QFile stat(proc + QStringLiteral("stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        if (fields.size() > 12) {
            sample.cpuSeconds =
                (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
        }
    }
    if (DIR* dir = opendir(qPrintable(proc + QStringLiteral("fd")))) {
        sample.descriptors = 0;
        while (const dirent* entry = readdir(dir)) {
            sample.descriptors += entry->d_name[0] != '.';
        }
        closedir(dir);
    }
    sample.logBytes = QFileInfo(logPath).exists() ? QFileInfo(logPath).size() : -1;
    return sample;
}

QString megabytes(qint64 kb) {
    return kb < 0 ? QStringLiteral("?") : QString::number(double(kb) / 1024, 'f', 1);
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly)
               ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
               : QStringLiteral("unknown");
}

bool hiddenState(const QString& state) {
    return state == QLatin1String("IsUnMapped") || state == QLatin1String("IsUnviewable");
}

std::optional<Options> parseOptions(const QStringList& arguments) {
    Options options;
    if (arguments.size() % 2 != 0) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < arguments.size(); i += 2) {
        bool ok = false;
        const int value = arguments[i + 1].toInt(&ok);
        if (!ok || value < 0) {
            return std::nullopt;
        }
        if (arguments[i] == QLatin1String("--minutes") && value >= 2) {
            options.minutes = value;
        } else if (arguments[i] == QLatin1String("--fault-every") && value >= 30) {
            options.faultEverySeconds = value;
        } else if (arguments[i] == QLatin1String("--faults") && value >= 1) {
            options.faults = value;
        } else if (arguments[i] == QLatin1String("--gap")) {
            options.gapSeconds = value;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

class Soak {
public:
    Soak(const Options& options, BenchVerdict& verdict) : options_(options), verdict_(verdict) {}

    /// The whole run; false when it could not start.
    bool run() {
        if (!setUp()) {
            return false;
        }
        FaultRun faults(*app_, *sim_, recorder_, highQualityEndpointOrder());
        QString error;
        if (!faults.waitForFirstSound(60'000, &error)) {
            verdict_.failed("%s", qPrintable(error));
            return false;
        }
        hide();
        std::printf(
            "\nplaying %s; a row a minute (CPU: %% of one core over that minute; heap: Rss and\n"
            "Private_Dirty of the [heap] mapping in /proc/<pid>/smaps; anon: RssAnon of\n"
            "/proc/<pid>/status; PSS: smaps_rollup)\n\n"
            " min  RSS MB  PSS MB anon MB  heap MB (dirty)  CPU %%  fds threads  log KB  "
            "hidden  endpoint\n",
            qPrintable(faults.currentEndpoint()));
        startedMs_ = QDateTime::currentMSecsSinceEpoch();
        previous_ = sampleProcess(app_->pid(), app_->logPath(), startedMs_);
        QTimer minutes;
        QObject::connect(&minutes, &QTimer::timeout, [&] { minuteRow(faults.currentEndpoint()); });
        minutes.start(60'000);

        // The first minute's row is the baseline: no fault before it.
        faults.idle(61'000);
        if (options_.faults > 0) {
            for (int i = 0; i < options_.faults && app_->running(); ++i) {
                handle(faults.inject(allMountFaults[i % std::size(allMountFaults)]));
                faults.idle(options_.gapSeconds * 1000);
            }
        } else {
            const qint64 endMs = qint64(options_.minutes) * 60'000;
            // The last fault leaves a minute of steady playing before the end.
            for (int i = 1; app_->running(); ++i) {
                const qint64 faultMs = qint64(i) * options_.faultEverySeconds * 1000;
                if (faultMs > endMs - 60'000) {
                    break;
                }
                faults.idle(int(qMax<qint64>(0, faultMs - elapsedMs())));
                if (app_->running()) {
                    handle(faults.inject(allMountFaults[(i - 1) % std::size(allMountFaults)]));
                }
            }
            // The last minute's row is the end of the run.
            while (app_->running() && rows_.size() < options_.minutes &&
                   elapsedMs() < endMs + 30'000) {
                faults.idle(500);
            }
        }
        if (options_.faults > 0 && app_->running()) {
            minuteRow(faults.currentEndpoint());  // a part of a minute: the end of the run
        }
        minutes.stop();
        const bool survived = app_->running() && !rows_.isEmpty();
        const ProcessSample end = survived ? rows_.last() : ProcessSample{};
        const QString mapState = window_.mapState();
        hiddenThroughout_ &= hiddenState(mapState);
        const int exitCode = app_->quit();
        const QString logCopy =
            QStringLiteral("soak-%1.log")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
        QFile::copy(app_->logPath(), logCopy);
        summary(end, survived, exitCode);
        std::printf("the program's log: %s\n", qPrintable(logCopy));
        trayer_.kill();
        trayer_.waitForFinished(5000);
        return true;
    }

private:
    bool setUp() {
        // A tray, so that the window hides the way a listener's would.
        trayer_.start(QStringLiteral("trayer"),
                      {QStringLiteral("--SetDockType"), QStringLiteral("false")});
        if (!trayer_.waitForStarted(5000)) {
            verdict_.failed("trayer did not start: the window cannot hide to a tray");
            return false;
        }
        if (!home_.isValid() || !recorder_.start()) {
            verdict_.failed("no scratch folder or no parec recording");
            return false;
        }
        sim_ = std::make_unique<StationSimProcess>(QStringLiteral(STATION_SIM_PATH));
        const QString config = home_.filePath(QStringLiteral("station.ini"));
        QString error;
        if (!sim_->start(QStringLiteral(STATION_SIM_CACHE), config,
                         {QStringLiteral("--bitrate-kbps"), QString::number(stationBitrateKbps),
                          QStringLiteral("--track-seconds"), QString::number(trackSeconds)},
                         &error)) {
            verdict_.failed("%s", qPrintable(error));
            return false;
        }
        writeListenerPreferences(home_.path(), "highQuality=true\nautoPlayOnLaunch=true\n");
        app_ = std::make_unique<KovStationProcess>(QStringLiteral(KOV_STATION_PATH), home_.path(),
                                                   config);
        if (!app_->startAndShow(window_, QStringLiteral("KOV Station"), 60'000)) {
            verdict_.failed("the program did not show its window");
            return false;
        }
        return true;
    }

    void hide() {
        window_.click(minimizeButton);
        const bool hidden = waitUntil([&] { return hiddenState(window_.mapState()); }, 5000);
        hiddenThroughout_ = hidden;
        std::printf("window hidden to the tray: %s (map state %s)\n", hidden ? "yes" : "NO",
                    qPrintable(window_.mapState()));
    }

    qint64 elapsedMs() const { return QDateTime::currentMSecsSinceEpoch() - startedMs_; }

    void minuteRow(const QString& endpoint) {
        if (!app_->running()) {
            return;
        }
        const ProcessSample now =
            sampleProcess(app_->pid(), app_->logPath(), QDateTime::currentMSecsSinceEpoch());
        const bool hidden = hiddenState(window_.mapState());
        hiddenThroughout_ &= hidden;
        const double cpu = now.cpuSeconds < 0 || previous_.cpuSeconds < 0
                               ? -1
                               : 100.0 * (now.cpuSeconds - previous_.cpuSeconds) /
                                     (double(now.wallMs - previous_.wallMs) / 1000);
        rows_.append(now);
        cpuPercents_.append(cpu);
        std::printf("%4lld  %6s  %6s  %6s  %6s (%6s)  %5.1f %4d %7d %7.0f  %-6s  %s\n",
                    static_cast<long long>(rows_.size()), qPrintable(megabytes(now.rssKb)),
                    qPrintable(megabytes(now.pssKb)), qPrintable(megabytes(now.anonKb)),
                    qPrintable(megabytes(now.heapRssKb)), qPrintable(megabytes(now.heapDirtyKb)),
                    cpu, now.descriptors, now.threads, double(now.logBytes) / 1024,
                    hidden ? "yes" : "NO", qPrintable(endpoint));
        std::fflush(stdout);
        previous_ = now;
    }

    void handle(const FaultOutcome& outcome) {
        outcomes_.append(outcome);
        const QString resumed =
            outcome.resumedEndpoint.isEmpty() ? QStringLiteral("nothing") : outcome.resumedEndpoint;
        std::printf("fault %lld at %.0f s: %s on %s -> %s; failovers %lld (%s)\n",
                    static_cast<long long>(outcomes_.size()), outcome.atSeconds,
                    qPrintable(mountFaultName(outcome.kind)), qPrintable(outcome.fromEndpoint),
                    qPrintable(resumed), static_cast<long long>(outcome.failoverErrors.size()),
                    qPrintable(outcome.failoverErrors.join(QStringLiteral("; "))));
        if (!outcome.ok()) {
            std::printf("    %s: %s\n", verdict_.holds(false).c_str(), qPrintable(outcome.problem));
        }
        if (outcome.silenceMs >= 0) {
            std::printf(
                "    silence %lld ms; %s (back-off + 1 s)\n",
                static_cast<long long>(outcome.silenceMs),
                verdict_.atMost(double(outcome.silenceMs), double(outcome.budgetMs), "ms").c_str());
        } else if (outcome.ok()) {
            verdict_.failed("fault %lld: the silence could not be measured",
                            static_cast<long long>(outcomes_.size()));
        }
        std::fflush(stdout);
    }

    void summary(const ProcessSample& end, bool survived, int exitCode) {
        std::printf("\nload average at the end: %s; CPU figures are noisy while other work runs\n",
                    qPrintable(loadAverage()));
        std::printf("\n%-8s %6s %10s %10s %10s\n", "fault", "count", "median ms", "worst ms",
                    "in budget");
        for (const MountFaultKind kind : allMountFaults) {
            QList<qint64> silences;
            int count = 0, inBudget = 0;
            for (const FaultOutcome& outcome : std::as_const(outcomes_)) {
                if (outcome.kind != kind) {
                    continue;
                }
                ++count;
                if (outcome.silenceMs >= 0) {
                    silences << outcome.silenceMs;
                    inBudget += outcome.ok() && outcome.silenceMs <= outcome.budgetMs;
                }
            }
            if (count == 0) {
                continue;
            }
            std::printf(
                "%-8s %6d %10lld %10lld %6d of %d\n", qPrintable(mountFaultName(kind)), count,
                static_cast<long long>(median(silences)),
                static_cast<long long>(silences.isEmpty()
                                           ? -1
                                           : *std::max_element(silences.cbegin(), silences.cend())),
                inBudget, count);
        }
        std::printf("\n");
        std::printf("%-44s %s\n", "the program ran to the end", verdict_.holds(survived).c_str());
        std::printf("%-44s %s\n", "window hidden at every row",
                    verdict_.holds(hiddenThroughout_).c_str());
        if (rows_.isEmpty() || !survived) {
            verdict_.failed("no row after the first minute or no sample at the end");
        } else {
            const ProcessSample& first = rows_.first();
            qint64 peakRss = first.rssKb;
            double cpuSum = 0;
            int cpuRows = 0;
            for (qsizetype i = 0; i < rows_.size(); ++i) {
                peakRss = qMax(peakRss, rows_[i].rssKb);
                if (cpuPercents_[i] >= 0) {
                    cpuSum += cpuPercents_[i];
                    ++cpuRows;
                }
            }
            const double growthMb = double(end.rssKb - first.rssKb) / 1024;
            std::printf("%-44s %s -> %s MB (%+.1f MB); %s\n", "RSS, minute 1 -> end",
                        qPrintable(megabytes(first.rssKb)), qPrintable(megabytes(end.rssKb)),
                        growthMb, verdict_.atMost(growthMb, rssGrowthTargetMb, "MB").c_str());
            std::printf("%-44s %s MB %s\n", "RSS, highest row", qPrintable(megabytes(peakRss)),
                        BenchVerdict::forReference().c_str());
            std::printf("%-44s %s -> %s MB %s\n", "heap Rss, minute 1 -> end",
                        qPrintable(megabytes(first.heapRssKb)),
                        qPrintable(megabytes(end.heapRssKb)), BenchVerdict::forReference().c_str());
            std::printf("%-44s %s -> %s MB %s\n", "RssAnon, minute 1 -> end",
                        qPrintable(megabytes(first.anonKb)), qPrintable(megabytes(end.anonKb)),
                        BenchVerdict::forReference().c_str());
            // Fewer at the end is no leak: pool threads that were busy at start-up end when idle.
            const auto countRow = [&](const char* what, int ProcessSample::*field, int tolerance) {
                int low = first.*field, high = first.*field;
                for (const ProcessSample& row : std::as_const(rows_)) {
                    low = qMin(low, row.*field);
                    high = qMax(high, row.*field);
                }
                const bool met =
                    first.*field >= 0 && end.*field >= 0 && end.*field <= first.*field + tolerance;
                std::printf("%-44s %d -> %d (rows %d..%d); target at most %d more: %s\n", what,
                            first.*field, end.*field, low, high, tolerance,
                            verdict_.holds(met).c_str());
            };
            countRow("descriptors, minute 1 -> end", &ProcessSample::descriptors,
                     descriptorTolerance);
            countRow("threads, minute 1 -> end", &ProcessSample::threads, threadTolerance);
            std::printf("%-44s %.1f %% %s\n", "CPU, mean of the rows",
                        cpuRows > 0 ? cpuSum / cpuRows : -1.0,
                        BenchVerdict::forReference().c_str());
            std::printf("%-44s %.0f KB (%+.0f KB since minute 1) %s\n", "log size at the end",
                        double(end.logBytes) / 1024, double(end.logBytes - first.logBytes) / 1024,
                        BenchVerdict::forReference().c_str());
        }
        std::printf("%-44s %d; %s\n", "exit code after quit", exitCode,
                    verdict_.holds(exitCode == 0).c_str());
    }

    Options options_;
    BenchVerdict& verdict_;
    QProcess trayer_;
    QTemporaryDir home_;
    SinkRecorder recorder_;
    std::unique_ptr<StationSimProcess> sim_;
    std::unique_ptr<KovStationProcess> app_;
    X11Session window_;
    qint64 startedMs_ = 0;
    ProcessSample previous_;
    QList<ProcessSample> rows_;
    QList<double> cpuPercents_;
    QList<FaultOutcome> outcomes_;
    bool hiddenThroughout_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const std::optional<Options> options = parseOptions(app.arguments().mid(1));
    if (!options) {
        std::fprintf(stderr,
                     "usage: soak_bench [--minutes M (>= 2)] [--fault-every S (>= 30)]\n"
                     "       soak_bench --faults N [--gap S]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") ||
        QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty()) {
        std::fprintf(stderr, "run under scripts/headless-env.sh with trayer and parec installed\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString faultPlan =
        options->faults > 0 ? QStringLiteral("%1 one after another, %2 s of sound between them")
                                  .arg(options->faults)
                                  .arg(options->gapSeconds)
                            : QStringLiteral("%1 minutes, one fault every %2 s")
                                  .arg(options->minutes)
                                  .arg(options->faultEverySeconds);
    std::printf(
        "soak_bench: the kov_station program (%s) playing for a long time\n"
        "  station:  station_sim on 127.0.0.1, every mount at %d kbit/s, a new track every %d s,\n"
        "            2-s burst on connect; high quality, so it starts on yrt-mp3-320\n"
        "  program:  fresh folders, auto-play on launch, window hidden to trayer's tray\n"
        "  faults:   %s, kinds in turn: close, stall and garbage on the playing mount;\n"
        "            503 and refuse on the next mount of the order while the playing one closes\n"
        "  sound:    the null sink's monitor (parec, 48 kHz mono); a fault's silence is the\n"
        "            longest gap between the station's tones from 1 s before it until two whole\n"
        "            tones in a row after the program says it plays again\n"
        "  machine:  %ld cores, load average %s at the start\n",
        KOV_STATION_PATH, stationBitrateKbps, trackSeconds, qPrintable(faultPlan),
        sysconf(_SC_NPROCESSORS_ONLN), qPrintable(loadAverage()));
    BenchVerdict verdict;
    Soak soak(*options, verdict);
    soak.run();
    return verdict.finish("soak_bench");
}
