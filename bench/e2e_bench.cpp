// The whole program against the loopback station, beside mpv on the same mounts: time to the
// first audible sample, rewind latency, failover gap, CPU and peak RSS while playing 320 kbit/s.
// Needs an X display, a session bus and the null sink:
//
//     scripts/headless-env.sh build/<dir>/bench/e2e_bench [seconds]
//
// `seconds` is the length of each CPU/RSS window (default 60).
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "kov_station_process.h"
#include "sink_recorder.h"
#include "station_sim_process.h"
#include "x11_session.h"

namespace {

constexpr QPoint transportButton{90, 29};
constexpr QPoint rewindDial{699, 29};
constexpr QPoint minimizeButton{932, 29};

struct CpuSample {
    double cpuSeconds = 0;
    qint64 peakRssKb = 0;
    qint64 pssKb = 0;
};

// Whole-process CPU time (all threads) and the peak resident set, from /proc.
CpuSample sampleProcess(qint64 pid) {
    CpuSample sample;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        sample.cpuSeconds =
            (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:")) {
                sample.peakRssKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
        }
    }
    // Shared library pages split among the processes that map them.
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : rollup.readAll().split('\n')) {
            if (line.startsWith("Pss:")) {
                sample.pssKb = line.mid(4).trimmed().split(' ').value(0).toLongLong();
            }
        }
    }
    return sample;
}

struct Usage {
    double cpuPercent = -1;
    double peakRssMb = -1;
    double pssMb = -1;
};

Usage measureUsage(qint64 pid, int seconds) {
    const CpuSample before = sampleProcess(pid);
    waitUntil([] { return false; }, seconds * 1000);
    const CpuSample after = sampleProcess(pid);
    return {100.0 * (after.cpuSeconds - before.cpuSeconds) / seconds, after.peakRssKb / 1024.0,
            after.pssKb / 1024.0};
}

double median(QList<double> values) {
    if (values.isEmpty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void writePreferences(const QString& home, const QByteArray& lines) {
    QDir(home).mkpath(QStringLiteral("config/kov_station"));
    QFile file(QDir(home).filePath(QStringLiteral("config/kov_station/preferences.ini")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write("[General]\n" + lines);
    }
}

class Bench {
public:
    bool setUp() {
        wall_.start();
        QString error;
        if (!sim_.start(QStringLiteral(STATION_SIM_CACHE), stationConfig(), {}, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return false;
        }
        return recorder_.start();
    }

    QString stationConfig() const { return scratch_.filePath(QStringLiteral("station.ini")); }
    QString mount(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(sim_.port()).arg(QLatin1String(path));
    }

    /// A fresh program (its own folders) with its window up and its first refresh done.
    std::unique_ptr<KovStationProcess> launch(QTemporaryDir& home, const QByteArray& prefs = {}) {
        if (!prefs.isEmpty()) {
            writePreferences(home.path(), prefs);
        }
        auto app = std::make_unique<KovStationProcess>(QStringLiteral(KOV_STATION_PATH),
                                                       home.path(), stationConfig());
        if (!app->start() || !window_.findWindow(QStringLiteral("KOV Station"), 20'000) ||
            app->waitForLog(QStringLiteral("[metadata] refresh done"), 20'000) < 0) {
            return nullptr;
        }
        return app;
    }

    struct Moment {
        qint64 wallMs = 0;
        qint64 recordingMs = 0;
    };
    Moment now() { return {wall_.elapsed(), recorder_.nowMs()}; }

    /// Wall-clock milliseconds from `from` until the first audible sample reached the recording
    /// (what the listener waits, give or take the 20-ms recording latency), -1 if none.
    double untilSound(const Moment& from, int timeoutMs = 15'000) {
        QList<Moment> polls;
        std::optional<qint64> at;
        waitUntil(
            [&] {
                polls.append(now());
                return (at = recorder_.firstSoundAfter(from.recordingMs)).has_value();
            },
            timeoutMs);
        if (!at) {
            return -1;
        }
        for (const Moment& poll : polls) {
            if (poll.recordingMs > *at) {
                return double(poll.wallMs - from.wallMs);
            }
        }
        return -1;
    }

    double programFirstAudio() {
        QTemporaryDir home;
        auto app = launch(home);
        if (!app) {
            return -1;
        }
        waitUntil([] { return false; }, 500);
        const Moment pressed = now();
        window_.click(transportButton);
        const double ms = untilSound(pressed);
        app->quit();
        waitUntil([] { return false; }, 1000);  // let the sink drain
        return ms;
    }

    double programLaunchToAudio() {
        QTemporaryDir home;
        writePreferences(home.path(), "autoPlayOnLaunch=true\n");
        KovStationProcess app(QStringLiteral(KOV_STATION_PATH), home.path(), stationConfig());
        const Moment started = now();
        if (!app.start()) {
            return -1;
        }
        const double ms = untilSound(started);
        app.quit();
        waitUntil([] { return false; }, 1000);
        return ms;
    }

    double mpvFirstAudio(QProcess* keep = nullptr, const char* path = "/kov") {
        QProcess own;
        QProcess& mpv = keep ? *keep : own;
        const Moment started = now();
        mpv.start(QStringLiteral("mpv"),
                  {QStringLiteral("--no-video"), QStringLiteral("--no-terminal"),
                   QStringLiteral("--ao=pulse"), mount(path)});
        if (!mpv.waitForStarted(10'000)) {
            return -1;
        }
        const double ms = untilSound(started);
        if (!keep) {
            mpv.kill();
            mpv.waitForFinished(5000);
            waitUntil([] { return false; }, 1000);
        }
        return ms;
    }

    /// Press to the first window of audio from the new offset, for each press that jumps.
    QList<double> rewindLatencies() {
        QTemporaryDir home;
        auto app = launch(home);
        QList<double> latencies;
        if (!app) {
            return latencies;
        }
        window_.click(transportButton);
        waitUntil([] { return false; }, 50'000);
        for (int press = 0; press < 4; ++press) {
            const qint64 pressed = recorder_.nowMs();
            // Where the old position would be: the last whole tone before the press, carried on.
            const auto before = recorder_.segments(pressed - 3000, pressed);
            qint64 oldStart = -1;
            int oldTone = -1;
            for (const auto& segment : before) {
                if (segment.tone >= 0 && segment.lengthMs >= 800) {
                    oldStart = segment.startMs;
                    oldTone = segment.tone;
                }
            }
            window_.click(rewindDial);
            waitUntil([] { return false; }, 4000);
            const QList<int> after = ToneSequence(60).tonePerWindow(
                recorder_.samples(pressed, pressed + 4000), SinkRecorder::sampleRate);
            for (qsizetype i = 0; oldTone >= 0 && i < after.size(); ++i) {
                const qint64 at = pressed + i * ToneSequence::windowMs;
                const int carried = int((oldTone + (at - oldStart) / 1000) % 60);
                const int distance = qAbs(after[i] - carried) % 60;
                // Every jump here is 3 s or more; a tone boundary may be off by one.
                if (after[i] >= 0 && qMin(distance, 60 - distance) >= 2) {
                    latencies << double(i * ToneSequence::windowMs);
                    break;
                }
            }
        }
        app->quit();
        return latencies;
    }

    /// Silence heard when the playing mount closes, until the next endpoint sounds.
    double failoverGap(SinkRecorder& recorder) {
        QTemporaryDir home;
        auto app = launch(home);
        if (!app) {
            return -1;
        }
        window_.click(transportButton);
        waitUntil([] { return false; }, 4000);
        const qint64 fault = recorder.nowMs();
        sim_.control("/control/fault?mount=/kov&kind=close");
        waitUntil([] { return false; }, 6000);
        sim_.control("/control/clear");
        const QList<int> tones = ToneSequence(60).tonePerWindow(
            recorder.samples(fault, recorder.nowMs()), SinkRecorder::sampleRate);
        app->quit();
        waitUntil([] { return false; }, 1000);
        qsizetype firstSilent = tones.indexOf(-1);
        if (firstSilent < 0) {
            return 0;
        }
        for (qsizetype i = firstSilent; i < tones.size(); ++i) {
            if (tones[i] >= 0) {
                return double((i - firstSilent) * ToneSequence::windowMs);
            }
        }
        return -1;
    }

    Usage programUsage(int seconds, bool hidden) {
        QTemporaryDir home;
        auto app = launch(home, "highQuality=true\n");
        if (!app) {
            return {};
        }
        window_.click(transportButton);
        if (app->waitForLog(QStringLiteral("processing=ready appStatus=PlaybackStatus.connecting "
                                           "endpoint=yrt-mp3-320"),
                            20'000) < 0) {
            return {};
        }
        if (hidden) {
            window_.click(minimizeButton);
            X11Session probe;
            if (probe.findWindow(QStringLiteral("KOV Station"), 2000)) {
                std::fprintf(stderr, "the window did not hide (no tray?)\n");
            }
        }
        waitUntil([] { return false; }, 5000);
        const Usage usage = measureUsage(app->pid(), seconds);
        app->quit();
        return usage;
    }

    Usage mpvUsage(int seconds) {
        QProcess mpv;
        if (mpvFirstAudio(&mpv, "/radiokov") < 0) {
            return {};
        }
        waitUntil([] { return false; }, 5000);
        const Usage usage = measureUsage(mpv.processId(), seconds);
        mpv.kill();
        mpv.waitForFinished(5000);
        return usage;
    }

    SinkRecorder& recorder() { return recorder_; }

private:
    QTemporaryDir scratch_;
    StationSimProcess sim_{QStringLiteral(STATION_SIM_PATH)};
    SinkRecorder recorder_;
    X11Session window_;
    QElapsedTimer wall_;
};

void printRatio(const char* what, double ours, double anchor, const char* unit) {
    std::printf("%-34s %9.1f %-4s %9.1f %-4s %6.2f\n", what, ours, unit, anchor, unit,
                anchor > 0 ? ours / anchor : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 60;
    if (qEnvironmentVariableIsEmpty("DISPLAY") ||
        QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty()) {
        std::fprintf(stderr, "run under scripts/headless-env.sh with mpv installed\n");
        return 1;
    }
    // A tray, so that the program can hide its window the way a listener would.
    QProcess trayer;
    trayer.start(QStringLiteral("trayer"),
                 {QStringLiteral("--SetDockType"), QStringLiteral("false")});
    trayer.waitForStarted(5000);
    waitUntil([] { return false; }, 1500);

    Bench bench;
    if (!bench.setUp()) {
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    QList<double> press, launchAudio, mpvAudio;
    // The program's two start-ups, then mpv's.
    for (int run = 0; run < 5; ++run) {
        press << bench.programFirstAudio();
        std::printf("run %d: play press -> sound %.0f ms\n", run + 1, press.last());
    }
    for (int run = 0; run < 5; ++run) {
        launchAudio << bench.programLaunchToAudio();
        std::printf("run %d: launch -> sound %.0f ms\n", run + 1, launchAudio.last());
    }
    for (int run = 0; run < 5; ++run) {
        mpvAudio << bench.mpvFirstAudio();
        std::printf("run %d: mpv start -> sound %.0f ms\n", run + 1, mpvAudio.last());
    }
    const QList<double> rewinds = bench.rewindLatencies();
    QStringList rewindText;
    for (double ms : rewinds) {
        rewindText << QString::number(ms);
    }
    std::printf("rewind press -> audio from the new offset: %s ms\n",
                qPrintable(rewindText.join(QStringLiteral(", "))));
    QList<double> gaps;
    for (int run = 0; run < 3; ++run) {
        gaps << bench.failoverGap(bench.recorder());
        std::printf("failover gap run %d: %.0f ms\n", run + 1, gaps.last());
    }
    const Usage shown = bench.programUsage(seconds, false);
    const Usage hidden = bench.programUsage(seconds, true);
    const Usage mpv = bench.mpvUsage(seconds);

    std::printf("\n%-34s %14s %14s %6s\n", "figure (median)", "kov_station", "mpv --no-video",
                "ratio");
    printRatio("play -> first audible sample", median(press), median(mpvAudio), "ms");
    printRatio("launch (auto-play) -> first sample", median(launchAudio), median(mpvAudio), "ms");
    std::printf("%-34s %9.0f ms\n", "rewind press -> new offset heard", median(rewinds));
    std::printf("%-34s %9.0f ms (back-off 1000 ms)\n", "failover gap", median(gaps));
    printRatio("CPU, 320 kbit/s, window shown", shown.cpuPercent, mpv.cpuPercent, "%");
    printRatio("CPU, 320 kbit/s, window hidden", hidden.cpuPercent, mpv.cpuPercent, "%");
    printRatio("peak RSS, window shown", shown.peakRssMb, mpv.peakRssMb, "MB");
    printRatio("peak RSS, window hidden", hidden.peakRssMb, mpv.peakRssMb, "MB");
    printRatio("PSS at the end, window shown", shown.pssMb, mpv.pssMb, "MB");
    std::printf(
        "(CPU and RSS over %d s of playing; targets: first audio <= mpv, CPU hidden "
        "<= 2x mpv, RSS <= 80 MB)\n",
        seconds);
    trayer.kill();
    trayer.waitForFinished(5000);
    return 0;
}
