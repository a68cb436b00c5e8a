// The whole program against the loopback station, beside mpv on the same mounts: time to the
// first audible sample (after a press, and from process start), rewind latency, failover gap,
// CPU and peak RSS while playing 320 kbit/s. Every figure is printed beside its target; the
// exit code is 1 when a target is missed or a measurement could not be made.
// Needs an X display, a session bus and the null sink:
//
//     scripts/headless-env.sh build/<dir>/bench/e2e_bench [seconds]
//
// `seconds` is the length of each CPU/RSS window (default 60).
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "kov_station_process.h"
#include "sink_recorder.h"
#include "station_sim_process.h"
#include "x11_session.h"

namespace {

constexpr QPoint transportButton{90, 29};
constexpr QPoint rewindDial{699, 29};
constexpr QPoint minimizeButton{932, 29};

const QString windowTitle = QStringLiteral("KOV Station");
const QString failoverText = QStringLiteral("[player] failover after error: ");
const QRegularExpression readyLine(
    QStringLiteral("\\[player\\] state playing=true processing=ready "
                   "appStatus=PlaybackStatus\\.\\w+ endpoint=(\\S+)"));

// The first endpoint of the normal tier and its mount; the high-quality one.
const QString firstEndpoint = QStringLiteral("nadaje-mp3-128");
constexpr char firstMount[] = "/kov";
const QString highEndpoint = QStringLiteral("yrt-mp3-320");
constexpr char highMount[] = "/radiokov";

// The first failure waits 1 s before the next endpoint; 1 s more for it to sound.
constexpr double failoverGapTargetMs = 1000 + 1000;
constexpr double hiddenCpuTimesMpv = 2;
constexpr double peakRssTargetMb = 80;

void idle(int ms) {
    waitUntil([] { return false; }, ms);
}

/// A figure, or why there is none.
struct Figure {
    std::optional<double> value;
    QString missing;

    static Figure none(QString why) { return {std::nullopt, std::move(why)}; }
};

struct CpuSample {
    double cpuSeconds = -1;
    qint64 peakRssKb = -1;
    qint64 pssKb = -1;
};

// Whole-process CPU time (all threads) and the peak resident set, from /proc.
CpuSample sampleProcess(qint64 pid) {
    CpuSample sample;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        if (fields.size() > 12) {
            sample.cpuSeconds =
                (fields[11].toDouble() + fields[12].toDouble()) / sysconf(_SC_CLK_TCK);
        }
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
    Figure cpuPercent;
    Figure peakRssMb;
    Figure pssMb;

    static Usage none(const QString& why) {
        return {Figure::none(why), Figure::none(why), Figure::none(why)};
    }
};

Figure median(QList<double> values, const QString& missing) {
    if (values.isEmpty()) {
        return Figure::none(missing);
    }
    std::sort(values.begin(), values.end());
    const qsizetype half = values.size() / 2;
    return {values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2, {}};
}

void writePreferences(const QString& home, const QByteArray& lines) {
    QDir(home).mkpath(QStringLiteral("config/kov_station"));
    QFile file(QDir(home).filePath(QStringLiteral("config/kov_station/preferences.ini")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write("[General]\n" + lines);
    }
}

QString firstLine(const QByteArray& text) {
    return QString::fromUtf8(text.left(text.indexOf('\n'))).trimmed();
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly)
               ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
               : QStringLiteral("unknown");
}

QString cpuModel() {
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                return QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
            }
        }
    }
    return QStringLiteral("unknown CPU");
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
        if (!recorder_.start()) {
            std::fprintf(stderr, "parec did not start on test_null.monitor\n");
            return false;
        }
        return true;
    }

    QString stationConfig() const { return scratch_.filePath(QStringLiteral("station.ini")); }
    QString mount(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(sim_.port()).arg(QLatin1String(path));
    }

    /// A fresh program (its own folders) with its window up and its first refresh done.
    std::unique_ptr<KovStationProcess> launch(QTemporaryDir& home, QString* why,
                                              const QByteArray& prefs = {}) {
        if (!prefs.isEmpty()) {
            writePreferences(home.path(), prefs);
        }
        auto app = std::make_unique<KovStationProcess>(QStringLiteral(KOV_STATION_PATH),
                                                       home.path(), stationConfig());
        if (!app->startAndShow(window_, windowTitle, 20'000)) {
            *why = QStringLiteral("the program showed no window");
            return nullptr;
        }
        if (app->waitForLog(QStringLiteral("[metadata] refresh done"), 20'000) < 0) {
            *why = QStringLiteral("the program's first refresh did not finish");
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
    /// (what the listener waits, give or take the 20-ms recording latency).
    Figure untilSound(const Moment& from, int timeoutMs = 15'000) {
        QList<Moment> polls;
        std::optional<qint64> at;
        waitUntil(
            [&] {
                polls.append(now());
                return (at = recorder_.firstSoundAfter(from.recordingMs)).has_value();
            },
            timeoutMs);
        if (!at) {
            return Figure::none(QStringLiteral("no sound within %1 s").arg(timeoutMs / 1000));
        }
        for (const Moment& poll : polls) {
            if (poll.recordingMs > *at) {
                return {double(poll.wallMs - from.wallMs), {}};
            }
        }
        return Figure::none(QStringLiteral("the sound's time was not seen on the wall clock"));
    }

    /// Idle program, window up: the click on the transport key until the first sound.
    Figure programPressToSound() {
        QTemporaryDir home;
        QString why;
        auto app = launch(home, &why);
        if (!app) {
            return Figure::none(why);
        }
        // The pointer rests on the key first; the press is the click alone. Its moment is when
        // xdotool returns: without a delay after the click, the button's release is its last
        // act (its start-up before the click takes tens of milliseconds).
        const QPoint key = window_.geometry().topLeft() + transportButton;
        const QString xdotool = QStringLiteral("xdotool");
        runProgram(xdotool, {QStringLiteral("mousemove"), QString::number(key.x()),
                             QString::number(key.y())});
        idle(500);
        if (runProgram(xdotool, {QStringLiteral("click"), QStringLiteral("--delay"),
                                 QStringLiteral("0"), QStringLiteral("1")})
                .isNull()) {
            app->quit();
            return Figure::none(QStringLiteral("xdotool could not click"));
        }
        const Moment pressed = now();
        const Figure ms = untilSound(pressed);
        app->quit();
        idle(1000);  // let the sink drain
        return ms;
    }

    /// Process start with auto-play on launch until the first sound.
    Figure programStartToSound() {
        QTemporaryDir home;
        writePreferences(home.path(), "autoPlayOnLaunch=true\n");
        KovStationProcess app(QStringLiteral(KOV_STATION_PATH), home.path(), stationConfig());
        const Moment started = now();
        if (!app.start()) {
            return Figure::none(QStringLiteral("the program did not start"));
        }
        const Figure ms = untilSound(started);
        app.quit();
        idle(1000);
        return ms;
    }

    static QStringList mpvArguments() {
        return {QStringLiteral("--no-config"), QStringLiteral("--no-video"),
                QStringLiteral("--no-terminal"), QStringLiteral("--ao=pulse")};
    }

    /// mpv started on the mount until its first sound.
    Figure mpvStartToSound(QProcess* keep = nullptr, const char* path = firstMount) {
        QProcess own;
        QProcess& mpv = keep ? *keep : own;
        const Moment started = now();
        mpv.start(QStringLiteral("mpv"), mpvArguments() << mount(path));
        if (!mpv.waitForStarted(10'000)) {
            return Figure::none(QStringLiteral("mpv did not start"));
        }
        const Figure ms = untilSound(started);
        if (!keep) {
            mpv.kill();
            mpv.waitForFinished(5000);
            idle(1000);
        }
        return ms;
    }

    /// mpv running idle (--idle, nothing loaded), the mount loaded over its IPC socket: like our
    /// press, the press opens the connection, until the first sound.
    Figure mpvPressToSound() {
        QTemporaryDir dir;
        const QString socketPath = dir.filePath(QStringLiteral("mpv.socket"));
        QProcess mpv;
        mpv.start(QStringLiteral("mpv"), mpvArguments()
                                             << QStringLiteral("--idle=yes")
                                             << QStringLiteral("--input-ipc-server=") + socketPath);
        const auto stop = [&mpv] {
            mpv.kill();
            mpv.waitForFinished(5000);
            idle(1000);
        };
        if (!mpv.waitForStarted(10'000)) {
            return Figure::none(QStringLiteral("mpv did not start"));
        }
        QLocalSocket ipc;
        const bool connected = waitUntil(
            [&] {
                if (ipc.state() != QLocalSocket::ConnectedState) {
                    ipc.abort();
                    ipc.connectToServer(socketPath);
                    ipc.waitForConnected(200);
                }
                return ipc.state() == QLocalSocket::ConnectedState;
            },
            10'000);
        if (!connected) {
            stop();
            return Figure::none(QStringLiteral("mpv's IPC socket did not open"));
        }
        idle(500);
        ipc.readAll();
        // As for our click, the moment the command has been handed over.
        ipc.write(R"({"command":["loadfile",")" + mount(firstMount).toUtf8() + "\"]}\n");
        ipc.flush();
        const Moment pressed = now();
        Figure ms = untilSound(pressed);
        ipc.waitForReadyRead(100);
        const QByteArray reply = ipc.readAll();
        if (!reply.contains(R"("error":"success")")) {
            ms = Figure::none(QStringLiteral("mpv did not take the loadfile command: %1")
                                  .arg(QString::fromUtf8(reply).trimmed()));
        }
        stop();
        return ms;
    }

    /// Press to the first window of audio from the new offset, for each press; a press whose
    /// jump was not heard within 4 s is a failed measurement.
    QList<Figure> rewindLatencies() {
        QTemporaryDir home;
        QString why;
        auto app = launch(home, &why);
        QList<Figure> latencies;
        if (!app) {
            latencies << Figure::none(why);
            return latencies;
        }
        window_.click(transportButton);
        idle(50'000);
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
            idle(4000);
            if (oldTone < 0) {
                latencies << Figure::none(QStringLiteral("no whole tone heard before the press"));
                continue;
            }
            const QList<int> after = ToneSequence(60).tonePerWindow(
                recorder_.samples(pressed, pressed + 4000), SinkRecorder::sampleRate);
            std::optional<double> jumped;
            for (qsizetype i = 0; i < after.size() && !jumped; ++i) {
                const qint64 at = pressed + i * ToneSequence::windowMs;
                const int carried = int((oldTone + (at - oldStart) / 1000) % 60);
                const int distance = qAbs(after[i] - carried) % 60;
                // Every jump here is 3 s or more; a tone boundary may be off by one.
                if (after[i] >= 0 && qMin(distance, 60 - distance) >= 2) {
                    jumped = double(i * ToneSequence::windowMs);
                }
            }
            latencies << (jumped ? Figure{jumped, {}}
                                 : Figure::none(QStringLiteral("no jump heard within 4 s")));
        }
        app->quit();
        idle(1000);
        return latencies;
    }

    /// The longest silence between the station's tones around a close of the playing mount.
    /// Only a fault that took effect counts: the log must show the failover and then playing on
    /// another endpoint, and the station must be heard before and after.
    Figure failoverGap() {
        QTemporaryDir home;
        QString why;
        auto app = launch(home, &why);
        if (!app) {
            return Figure::none(why);
        }
        const auto endWith = [&](Figure figure) {
            sim_.control("/control/clear");
            app->quit();
            idle(1000);
            return figure;
        };
        const qsizetype pressLog = app->log().size();
        const qint64 pressed = recorder_.nowMs();
        window_.click(transportButton);
        const std::optional<QString> playing = waitForReady(*app, pressLog, {}, 20'000);
        if (!playing) {
            return endWith(Figure::none(QStringLiteral("the program did not play")));
        }
        if (*playing != firstEndpoint) {
            return endWith(
                Figure::none(QStringLiteral("it played %1, not %2 on %3")
                                 .arg(*playing, firstEndpoint, QLatin1String(firstMount))));
        }
        if (!waitUntil([&] { return recorder_.firstSoundAfter(pressed).has_value(); }, 10'000)) {
            return endWith(Figure::none(QStringLiteral("no sound before the fault")));
        }
        idle(4000);

        const qint64 fault = recorder_.nowMs();
        const qsizetype faultLog = app->log().size();
        if (!sim_.control(QByteArray("/control/fault?mount=") + firstMount + "&kind=close")) {
            return endWith(Figure::none(QStringLiteral("the station refused the fault")));
        }
        // The player plays out what it holds before it notices; then the back-off.
        const qsizetype failedOver = app->waitForLog(failoverText, 30'000, faultLog);
        if (failedOver < 0) {
            return endWith(Figure::none(
                QStringLiteral("the fault never took effect: no failover line within 30 s")));
        }
        const std::optional<QString> next = waitForReady(*app, failedOver, *playing, 30'000);
        if (!next) {
            return endWith(Figure::none(
                QStringLiteral("after the failover nothing played on another endpoint")));
        }
        const qint64 resumed = recorder_.nowMs();
        idle(3000);
        const qint64 end = recorder_.nowMs();
        const QList<ToneSequence::Segment> heard = recorder_.segments(fault - 1000, end);
        const QList<ToneSequence::Segment> afterwards = recorder_.segments(resumed, end);
        const bool heardAfter = std::any_of(afterwards.cbegin(), afterwards.cend(),
                                            [](const auto& s) { return s.tone >= 0; });
        if (!heardAfter) {
            return endWith(
                Figure::none(QStringLiteral("%1 said it played, but no tone was heard: %2")
                                 .arg(*next, ToneSequence::describe(afterwards))));
        }
        const std::optional<qint64> gap = longestSilenceBetweenTonesMs(heard);
        if (!gap) {
            return endWith(Figure::none(QStringLiteral("no tone heard around the fault")));
        }
        std::printf("  failed over %s -> %s; heard from 1 s before the fault: %s\n",
                    qPrintable(*playing), qPrintable(*next),
                    qPrintable(ToneSequence::describe(heard)));
        return endWith({double(*gap), {}});
    }

    /// CPU, peak RSS and PSS of the program over `seconds` of playing 320 kbit/s, with the
    /// window shown or hidden to the tray; no figure unless the window was in that state and
    /// the station was heard throughout.
    Usage programUsage(int seconds, bool hidden) {
        QTemporaryDir home;
        QString why;
        auto app = launch(home, &why, "highQuality=true\n");
        if (!app) {
            return Usage::none(why);
        }
        const auto endWith = [&](Usage usage) {
            app->quit();
            idle(1000);
            return usage;
        };
        const qsizetype pressLog = app->log().size();
        window_.click(transportButton);
        const std::optional<QString> playing = waitForReady(*app, pressLog, {}, 20'000);
        if (playing != highEndpoint) {
            return endWith(Usage::none(QStringLiteral("the program did not play %1 (played %2)")
                                           .arg(highEndpoint, playing.value_or("nothing"))));
        }
        const auto inState = [&] {
            const QString state = window_.mapState();
            return hidden ? (state == QLatin1String("IsUnMapped") ||
                             state == QLatin1String("IsUnviewable"))
                          : state == QLatin1String("IsViewable");
        };
        if (hidden) {
            window_.click(minimizeButton);
        }
        if (!waitUntil(inState, 5000)) {
            return endWith(
                Usage::none(hidden ? QStringLiteral("the window did not hide (map state %1)")
                                         .arg(window_.mapState())
                                   : QStringLiteral("the window is not shown (map state %1)")
                                         .arg(window_.mapState())));
        }
        idle(5000);
        const qint64 from = recorder_.nowMs();
        const Usage usage = measureUsage(app->pid(), seconds);
        const qint64 to = recorder_.nowMs();
        if (!inState()) {
            return endWith(Usage::none(
                QStringLiteral("the window left that state during the measurement (map state %1)")
                    .arg(window_.mapState())));
        }
        const QString unheard = playedThroughout(from, to);
        return endWith(unheard.isEmpty() ? usage : Usage::none(unheard));
    }

    Usage mpvUsage(int seconds) {
        QProcess mpv;
        const Figure started = mpvStartToSound(&mpv, highMount);
        Usage usage;
        if (!started.value) {
            usage = Usage::none(QStringLiteral("mpv: ") + started.missing);
        } else {
            idle(5000);
            const qint64 from = recorder_.nowMs();
            usage = measureUsage(mpv.processId(), seconds);
            const QString unheard = playedThroughout(from, recorder_.nowMs());
            if (!unheard.isEmpty()) {
                usage = Usage::none(QStringLiteral("mpv: ") + unheard);
            }
        }
        mpv.kill();
        mpv.waitForFinished(5000);
        return usage;
    }

private:
    /// The endpoint of the first "playing and ready" line after `from` whose endpoint is not
    /// `other`.
    static std::optional<QString> waitForReady(const KovStationProcess& app, qsizetype from,
                                               const QString& other, int timeoutMs) {
        std::optional<QString> endpoint;
        waitUntil(
            [&] {
                auto it = readyLine.globalMatch(app.log().mid(from));
                while (it.hasNext()) {
                    const QString found = it.next().captured(1);
                    if (found != other) {
                        endpoint = found;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return endpoint;
    }

    static Usage measureUsage(qint64 pid, int seconds) {
        const CpuSample before = sampleProcess(pid);
        QElapsedTimer wall;
        wall.start();
        idle(seconds * 1000);
        const CpuSample after = sampleProcess(pid);
        const double elapsed = wall.elapsed() / 1000.0;
        if (before.cpuSeconds < 0 || after.cpuSeconds < 0 || after.peakRssKb < 0) {
            return Usage::none(QStringLiteral("/proc of process %1 could not be read").arg(pid));
        }
        return {{100.0 * (after.cpuSeconds - before.cpuSeconds) / elapsed, {}},
                {after.peakRssKb / 1024.0, {}},
                after.pssKb < 0 ? Figure::none(QStringLiteral("no smaps_rollup"))
                                : Figure{after.pssKb / 1024.0, {}}};
    }

    /// Empty when at least 90 % of the recording's windows between the two times carried a tone
    /// (a window across a tone boundary may not); else what was heard.
    QString playedThroughout(qint64 fromMs, qint64 toMs) {
        const QList<int> tones = ToneSequence(60).tonePerWindow(recorder_.samples(fromMs, toMs),
                                                                SinkRecorder::sampleRate);
        const qsizetype sounding =
            std::count_if(tones.cbegin(), tones.cend(), [](int tone) { return tone >= 0; });
        if (!tones.isEmpty() && sounding * 10 >= tones.size() * 9) {
            return {};
        }
        return QStringLiteral("the station was not heard throughout (%1 of %2 windows)")
            .arg(sounding)
            .arg(tones.size());
    }

    QTemporaryDir scratch_;
    StationSimProcess sim_{QStringLiteral(STATION_SIM_PATH)};
    SinkRecorder recorder_;
    X11Session window_;
    QElapsedTimer wall_;
};

/// The table at the end: every figure with its target and whether it was met.
class Report {
public:
    enum class Target { reference, atMostAnchor, atMostTwiceAnchor, atMostValue };

    void row(const char* figure, const char* unit, const Figure& ours, const Figure& mpv,
             Target target, double limit = 0) {
        const auto text = [unit](const Figure& f) {
            return f.value
                       ? QStringLiteral("%1 %2").arg(*f.value, 0, 'f', 1).arg(QLatin1String(unit))
                       : QStringLiteral("-");
        };
        QString targetText;
        const bool needsAnchor =
            target == Target::atMostAnchor || target == Target::atMostTwiceAnchor;
        switch (target) {
            case Target::reference:
                targetText = QStringLiteral("(for reference)");
                break;
            case Target::atMostAnchor:
                targetText = QStringLiteral("<= mpv");
                limit = mpv.value.value_or(0);
                break;
            case Target::atMostTwiceAnchor:
                targetText = QStringLiteral("<= %1x mpv").arg(hiddenCpuTimesMpv);
                limit = mpv.value.value_or(0) * hiddenCpuTimesMpv;
                break;
            case Target::atMostValue:
                targetText = QStringLiteral("<= %1 %2").arg(limit).arg(QLatin1String(unit));
                break;
        }
        QString result;
        if (!ours.value) {
            result = QStringLiteral("MISSED (no figure: %1)").arg(ours.missing);
            ++missed_;
        } else if (needsAnchor && !mpv.value) {
            result = QStringLiteral("MISSED (no figure for mpv: %1)").arg(mpv.missing);
            ++missed_;
        } else if (target != Target::reference) {
            const bool met = *ours.value <= limit;
            result = met ? QStringLiteral("met") : QStringLiteral("MISSED");
            missed_ += met ? 0 : 1;
        }
        // Both sides measured the same way, so their ratio means something.
        const QString ratio = ours.value && mpv.value && *mpv.value > 0
                                  ? QString::number(*ours.value / *mpv.value, 'f', 2)
                                  : QStringLiteral("-");
        std::printf("%-38s %12s %12s %6s  %-16s %s\n", figure, qPrintable(text(ours)),
                    qPrintable(text(mpv)), qPrintable(ratio), qPrintable(targetText),
                    qPrintable(result));
    }

    /// A measurement that failed outright, printed where it happened.
    void measurementFailed(const QString& what) {
        std::printf("  FAILED: %s\n", qPrintable(what));
        ++failed_;
    }

    int missed() const { return missed_; }
    int failures() const { return failed_; }

private:
    int missed_ = 0;
    int failed_ = 0;
};

void printRun(Report& report, const char* what, int run, const Figure& figure) {
    if (figure.value) {
        std::printf("  %s, run %d: %.0f ms\n", what, run, *figure.value);
    } else {
        report.measurementFailed(
            QStringLiteral("%1, run %2: %3").arg(QLatin1String(what)).arg(run).arg(figure.missing));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 60;
    if (qEnvironmentVariableIsEmpty("DISPLAY") ||
        QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty()) {
        std::fprintf(stderr, "run under scripts/headless-env.sh with mpv installed\n");
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Report report;
    // A tray, so that the program can hide its window the way a listener would.
    QProcess trayer;
    trayer.start(QStringLiteral("trayer"),
                 {QStringLiteral("--SetDockType"), QStringLiteral("false")});
    if (!trayer.waitForStarted(5000)) {
        report.measurementFailed(
            QStringLiteral("trayer did not start: the window cannot hide to a tray"));
    }
    idle(1500);

    const QString mpvVersion =
        firstLine(runProgram(QStringLiteral("mpv"), {QStringLiteral("--version")}))
            .section(QLatin1Char(' '), 0, 1);
    std::printf(
        "e2e_bench: what a listener waits for and what playing costs, the program beside mpv\n"
        "  programs: kov_station (%s),\n"
        "            fresh folders at each launch (empty history, cover cache and preferences);\n"
        "            %s --no-config --no-video --ao=pulse\n"
        "  station:  station_sim on 127.0.0.1, one player at a time; %s MP3 128 kbit/s (the\n"
        "            program's first endpoint, mpv's for first sound), %s MP3 320 kbit/s (high\n"
        "            quality; both for CPU/RSS); 2-s burst on connect; encoded audio cached in\n"
        "            the build folder\n"
        "  sound:    the null sink's monitor recorded by parec (48 kHz mono), read in 50-ms\n"
        "            windows; a window sounds when it carries one of the station's tones\n"
        "  CPU/RSS:  user + system time of the whole process (all threads) over %d s of playing;\n"
        "            peak RSS is VmHWM, PSS from smaps_rollup at the end of the window\n"
        "  machine:  %ld cores, %s, load average %s at the start (other work on the\n"
        "            machine makes time and CPU figures noisy)\n\n",
        KOV_STATION_PATH, qPrintable(mpvVersion), firstMount, highMount, seconds,
        sysconf(_SC_NPROCESSORS_ONLN), qPrintable(cpuModel()), qPrintable(loadAverage()));

    Bench bench;
    if (!bench.setUp()) {
        return 1;
    }

    std::printf("first sound after a press, 5 runs each:\n");
    QList<double> press, mpvPress;
    for (int run = 1; run <= 5; ++run) {
        const Figure ours = bench.programPressToSound();
        printRun(report, "kov_station: click on play, idle with window up -> sound", run, ours);
        if (ours.value) {
            press << *ours.value;
        }
    }
    for (int run = 1; run <= 5; ++run) {
        const Figure mpv = bench.mpvPressToSound();
        printRun(report, "mpv: loadfile over IPC, running --idle -> sound", run, mpv);
        if (mpv.value) {
            mpvPress << *mpv.value;
        }
    }
    std::printf("first sound after process start, 5 runs each:\n");
    QList<double> start, mpvStart;
    for (int run = 1; run <= 5; ++run) {
        const Figure ours = bench.programStartToSound();
        printRun(report, "kov_station: start with autoPlayOnLaunch -> sound", run, ours);
        if (ours.value) {
            start << *ours.value;
        }
    }
    for (int run = 1; run <= 5; ++run) {
        const Figure mpv = bench.mpvStartToSound();
        printRun(report, "mpv: start on the mount -> sound", run, mpv);
        if (mpv.value) {
            mpvStart << *mpv.value;
        }
    }

    std::printf("rewind press -> first window from the new offset, 4 presses after 50 s:\n");
    QList<double> rewinds;
    int rewindPress = 0;
    for (const Figure& latency : bench.rewindLatencies()) {
        printRun(report, "rewind press", ++rewindPress, latency);
        if (latency.value) {
            rewinds << *latency.value;
        }
    }

    std::printf(
        "failover: %s closed 4 s into playing; the longest silence between tones from 1 s\n"
        "before the fault to 3 s after the next endpoint plays, 3 runs:\n",
        firstMount);
    QList<double> gaps;
    for (int run = 1; run <= 3; ++run) {
        const Figure gap = bench.failoverGap();
        printRun(report, "failover gap", run, gap);
        if (gap.value) {
            gaps << *gap.value;
        }
    }

    std::printf("CPU and memory over %d s of playing %s (3 windows of %d s)...\n", seconds,
                highMount, seconds);
    const Usage shown = bench.programUsage(seconds, false);
    const Usage hidden = bench.programUsage(seconds, true);
    const Usage mpv = bench.mpvUsage(seconds);

    const QString none = QStringLiteral("no run gave one");
    std::printf("\nload average at the end: %s\n", qPrintable(loadAverage()));
    std::printf("%-38s %12s %12s %6s  %-16s %s\n", "figure", "kov_station", "mpv", "ratio",
                "target", "result");
    using Target = Report::Target;
    report.row("press -> sound, median of 5", "ms", median(press, none), median(mpvPress, none),
               Target::atMostAnchor);
    report.row("process start -> sound, median of 5", "ms", median(start, none),
               median(mpvStart, none), Target::reference);
    report.row("rewind press -> new offset, median", "ms", median(rewinds, none), {},
               Target::reference);
    report.row("failover gap, longest of 3 runs", "ms",
               gaps.isEmpty() ? Figure::none(none)
                              : Figure{*std::max_element(gaps.cbegin(), gaps.cend()), {}},
               {}, Target::atMostValue, failoverGapTargetMs);
    report.row("CPU %, 320 kbit/s, window shown", "%", shown.cpuPercent, mpv.cpuPercent,
               Target::reference);
    report.row("CPU %, 320 kbit/s, window hidden", "%", hidden.cpuPercent, mpv.cpuPercent,
               Target::atMostTwiceAnchor);
    report.row("peak RSS, window shown", "MB", shown.peakRssMb, mpv.peakRssMb, Target::atMostValue,
               peakRssTargetMb);
    report.row("peak RSS, window hidden", "MB", hidden.peakRssMb, mpv.peakRssMb,
               Target::atMostValue, peakRssTargetMb);
    report.row("PSS at the end, window shown", "MB", shown.pssMb, mpv.pssMb, Target::reference);
    std::printf(
        "\nintervals: press -> sound: ours from the click on play (program idle, window up, first\n"
        "  refresh done), timed from the return of xdotool's click, which ends a few ms after\n"
        "  the release (in our favour); mpv's from a loadfile written to its IPC socket while\n"
        "  it runs --idle with nothing loaded; both open the connection on the press. Process\n"
        "  start -> sound: ours started with autoPlayOnLaunch, mpv with the mount on its\n"
        "  command line. Failover target: the 1-s back-off of the first failure plus 1 s.\n"
        "%d target(s) missed, %d measurement(s) failed.\n",
        report.missed(), report.failures());
    trayer.kill();
    trayer.waitForFinished(5000);
    return report.missed() == 0 && report.failures() == 0 ? 0 : 1;
}
