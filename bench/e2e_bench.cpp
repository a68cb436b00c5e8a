// The whole program against the loopback station, beside VLC's command-line player (cvlc) and
// mpv on the same mounts, in one run: process start to the first audible sound on the MP3
// 128 kbit/s, MP3 320 kbit/s and AAC mounts; CPU seconds per minute, peak RSS and PSS while
// playing 320 kbit/s (the program with the cover shown, with the record spinning, and hidden to
// the tray); press to sound beside mpv's loadfile, rewind latency and the failover gap. Every
// figure is printed beside its target, and a side-by-side table ends the run; the exit code is
// 1 when a target is missed or a measurement could not be made. VLC refuses root: as root the
// bench starts it as `nobody` (setpriv) on a second socket of the sound server (peer_players.h).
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
#include "peer_players.h"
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

const QRegularExpression coverLine(
    QStringLiteral("\\[metadata\\] (refresh done .* cover=http|late cover kept)"));

// The first endpoint of the normal tier and its mount; the high-quality one.
const QString firstEndpoint = QStringLiteral("nadaje-mp3-128");
constexpr char firstMount[] = "/kov";
const QString highEndpoint = QStringLiteral("yrt-mp3-320");
constexpr char highMount[] = "/radiokov";

/// A mount of the station and what makes the program start on it.
struct MountCase {
    const char* path;
    const char* format;
    QString endpoint;
    QByteArray preferences;
};
// The normal tier starts on /kov, the high one on /radiokov; the AAC endpoint is second in the
// normal order, first when it is the endpoint that played last.
const MountCase mountCases[] = {
    {firstMount, "MP3 128 kbit/s", firstEndpoint, {}},
    {highMount, "MP3 320 kbit/s", highEndpoint, "highQuality=true\n"},
    {"/kov.aac", "AAC 64 kbit/s", QStringLiteral("nadaje-aac-64"),
     "lastEndpointId=nadaje-aac-64\n"},
};
constexpr int startRuns = 5;
// About -50 dBFS: the station's tones start far above it, the silent sink at 0.
constexpr int audibleSample = 100;

// The first failure waits 1 s before the next endpoint; 1 s more for it to sound.
constexpr double failoverGapTargetMs = 1000 + 1000;
constexpr double peakRssShownTargetMb = 50;
constexpr double peakRssHiddenTargetMb = 40;

/// The players started beside the program.
enum class Peer { cvlc, mpv };

const char* peerName(Peer peer) {
    return peer == Peer::cvlc ? "cvlc" : "mpv";
}

/// What the now-playing area shows while the program plays: the cover (showVinyl=false), the
/// spinning record (the default, with the cover on its label), or nothing, hidden to the tray.
enum class Look { cover, record, hidden };

QByteArray lookPreferences(Look look) {
    return look == Look::cover ? "showVinyl=false\n" : "showVinyl=true\n";
}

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
    Figure cpuSecondsPerMinute;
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
        // One track all along, the first, whose cover the music database has: every window of
        // the program shows the same cover.
        if (!sim_.start(QStringLiteral(STATION_SIM_CACHE), stationConfig(),
                        {QStringLiteral("--track-seconds"), QStringLiteral("86400")}, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return false;
        }
        if (!recorder_.start()) {
            std::fprintf(stderr, "parec did not start on test_null.monitor\n");
            return false;
        }
        if (!cvlc_.prepare(&cvlcMissing_)) {
            std::printf("  cvlc cannot play here, its figures will be missing: %s\n",
                        qPrintable(cvlcMissing_));
        }
        return true;
    }

    /// Empty when cvlc can be started, else why not.
    QString cvlcMissing() const { return cvlcMissing_; }
    const CvlcPeer& cvlc() const { return cvlc_; }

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
    /// The recording trails the wall clock by parec's latency plus however long ago it last
    /// wrote; the smallest trail seen over the polls puts the sound's recording time on the wall
    /// clock, finer than the 20 to 40 ms between two polls.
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
        qint64 trail = from.wallMs - from.recordingMs;
        for (const Moment& poll : polls) {
            trail = std::min(trail, poll.wallMs - poll.recordingMs);
        }
        // The window says a tone was there; its first loud enough sample, in it or in the
        // window before, says when it began (the sink is all zeros in between).
        const qint64 searchFrom = std::max(from.recordingMs, *at - ToneSequence::windowMs);
        const QList<qint16> around = recorder_.samples(searchFrom, *at + ToneSequence::windowMs);
        double onset = double(*at);
        for (qsizetype i = 0; i < around.size(); ++i) {
            if (qAbs(around[i]) >= audibleSample) {
                onset = searchFrom + i * 1000.0 / SinkRecorder::sampleRate;
                break;
            }
        }
        return {onset + double(trail - from.wallMs), {}};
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

    /// Process start with auto-play on launch until the first sound; no figure unless what
    /// played was the mount's endpoint.
    Figure programStartToSound(const MountCase& mount, Look look) {
        QTemporaryDir home;
        writePreferences(home.path(),
                         "autoPlayOnLaunch=true\n" + lookPreferences(look) + mount.preferences);
        KovStationProcess app(QStringLiteral(KOV_STATION_PATH), home.path(), stationConfig());
        const Moment started = now();
        if (!app.start()) {
            return Figure::none(QStringLiteral("the program did not start"));
        }
        Figure ms = untilSound(started);
        if (ms.value) {
            const std::optional<QString> played = waitForReady(app, 0, {}, 10'000);
            if (played != mount.endpoint) {
                ms = Figure::none(QStringLiteral("it played %1, not %2 on %3")
                                      .arg(played.value_or(QStringLiteral("nothing")),
                                           mount.endpoint, QLatin1String(mount.path)));
            }
        }
        app.quit();
        idle(1000);
        return ms;
    }

    /// A peer started on the mount until its first sound; with `keep`, it goes on playing.
    Figure peerStartToSound(Peer peer, const char* path, QProcess* keep = nullptr) {
        if (peer == Peer::cvlc && !cvlcMissing_.isEmpty()) {
            return Figure::none(cvlcMissing_);
        }
        QProcess own;
        QProcess& player = keep ? *keep : own;
        const Moment started = now();
        if (peer == Peer::cvlc) {
            cvlc_.start(player, mount(path));
        } else {
            player.start(QStringLiteral("mpv"), mpvArguments() << mount(path));
        }
        if (!player.waitForStarted(10'000)) {
            return Figure::none(QStringLiteral("%1 did not start").arg(peerName(peer)));
        }
        Figure ms = untilSound(started);
        if (!ms.value && player.state() == QProcess::NotRunning) {
            ms = Figure::none(QStringLiteral("%1 ended with exit code %2 without a sound")
                                  .arg(peerName(peer))
                                  .arg(player.exitCode()));
        }
        if (!keep) {
            player.kill();
            player.waitForFinished(5000);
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
    /// window shown (cover or record) or hidden to the tray; no figure unless the window was in
    /// that state and the station was heard throughout.
    Usage programUsage(int seconds, Look look) {
        const bool hidden = look == Look::hidden;
        QTemporaryDir home;
        QString why;
        auto app = launch(home, &why, "highQuality=true\n" + lookPreferences(look));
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
        if (!unheard.isEmpty()) {
            return endWith(Usage::none(unheard));
        }
        if (!hidden && !coverLine.match(app->log()).hasMatch()) {
            return endWith(Usage::none(QStringLiteral("no cover came for the track on air")));
        }
        return endWith(usage);
    }

    Usage peerUsage(Peer peer, int seconds) {
        QProcess player;
        const Figure started = peerStartToSound(peer, highMount, &player);
        const QString name = QLatin1String(peerName(peer)) + QStringLiteral(": ");
        Usage usage;
        if (!started.value) {
            usage = Usage::none(name + started.missing);
        } else {
            idle(5000);
            const qint64 from = recorder_.nowMs();
            usage = measureUsage(player.processId(), seconds);
            const QString unheard = playedThroughout(from, recorder_.nowMs());
            if (!unheard.isEmpty()) {
                usage = Usage::none(name + unheard);
            }
        }
        player.kill();
        player.waitForFinished(5000);
        idle(1000);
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
        // The peak over this window alone: the figure of a window hidden to the tray must not
        // be the peak of the shown start before it.
        QFile clearRefs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
        if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1) {
            return Usage::none(QStringLiteral("the peak of process %1 could not be reset: %2")
                                   .arg(pid)
                                   .arg(clearRefs.errorString()));
        }
        clearRefs.close();
        const CpuSample before = sampleProcess(pid);
        QElapsedTimer wall;
        wall.start();
        idle(seconds * 1000);
        const CpuSample after = sampleProcess(pid);
        const double elapsed = wall.elapsed() / 1000.0;
        if (before.cpuSeconds < 0 || after.cpuSeconds < 0 || after.peakRssKb < 0) {
            return Usage::none(QStringLiteral("/proc of process %1 could not be read").arg(pid));
        }
        return {{60.0 * (after.cpuSeconds - before.cpuSeconds) / elapsed, {}},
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
        return QStringLiteral("the station was not heard throughout (%1 of %2 windows): %3")
            .arg(sounding)
            .arg(tones.size())
            .arg(ToneSequence::describe(recorder_.segments(fromMs, toMs)));
    }

    QTemporaryDir scratch_;
    StationSimProcess sim_{QStringLiteral(STATION_SIM_PATH)};
    SinkRecorder recorder_;
    X11Session window_;
    QElapsedTimer wall_;
    CvlcPeer cvlc_;
    QString cvlcMissing_;
};

/// The figures with their targets, one row each: the program beside the peers.
class Report {
public:
    enum class Target { reference, atMostMpv, atMostCvlc, atMostValue };

    struct Peers {
        Figure cvlc;
        Figure mpv;
    };

    static void header() {
        std::printf("%-40s %11s %11s %11s %7s %7s  %-13s %s\n", "figure", "kov_station", "cvlc",
                    "mpv", "/cvlc", "/mpv", "target", "result");
    }

    void row(const QString& figure, const char* unit, const Figure& ours, const Peers& peers,
             Target target, double limit = 0, int decimals = 1) {
        const auto text = [unit, decimals](const Figure& f) {
            return f.value ? QStringLiteral("%1 %2")
                                 .arg(*f.value, 0, 'f', decimals)
                                 .arg(QLatin1String(unit))
                           : QStringLiteral("-");
        };
        // Both sides measured the same way, so their ratio means something.
        const auto ratio = [&ours](const Figure& peer) {
            return ours.value && peer.value && *peer.value > 0
                       ? QString::number(*ours.value / *peer.value, 'f', 2)
                       : QStringLiteral("-");
        };
        QString targetText;
        const Figure* anchor = nullptr;
        switch (target) {
            case Target::reference:
                targetText = QStringLiteral("(reference)");
                break;
            case Target::atMostMpv:
                targetText = QStringLiteral("<= mpv");
                anchor = &peers.mpv;
                break;
            case Target::atMostCvlc:
                targetText = QStringLiteral("<= cvlc");
                anchor = &peers.cvlc;
                break;
            case Target::atMostValue:
                targetText = QStringLiteral("<= %1 %2").arg(limit).arg(QLatin1String(unit));
                break;
        }
        QString result;
        if (!ours.value) {
            result = QStringLiteral("MISSED (no figure: %1)").arg(ours.missing);
            ++missed_;
        } else if (anchor != nullptr && !anchor->value) {
            result = QStringLiteral("MISSED (no figure for the peer: %1)").arg(anchor->missing);
            ++missed_;
        } else if (target != Target::reference) {
            if (anchor != nullptr) {
                limit = *anchor->value;
            }
            const bool met = *ours.value <= limit;
            result = met ? QStringLiteral("met") : QStringLiteral("MISSED");
            missed_ += met ? 0 : 1;
        }
        std::printf("%-40s %11s %11s %11s %7s %7s  %-13s %s\n", qPrintable(figure),
                    qPrintable(text(ours)), qPrintable(text(peers.cvlc)),
                    qPrintable(text(peers.mpv)), qPrintable(ratio(peers.cvlc)),
                    qPrintable(ratio(peers.mpv)), qPrintable(targetText), qPrintable(result));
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

void printRun(Report& report, const QString& what, int run, const Figure& figure) {
    if (figure.value) {
        std::printf("  %s, run %d: %.0f ms\n", qPrintable(what), run, *figure.value);
    } else {
        report.measurementFailed(
            QStringLiteral("%1, run %2: %3").arg(what).arg(run).arg(figure.missing));
    }
}

/// The runs of one player on one mount.
struct Runs {
    QList<double> ms;
    QString missing = QStringLiteral("no run gave one");

    void add(const Figure& figure) {
        if (figure.value) {
            ms << *figure.value;
        } else {
            missing = figure.missing;
        }
    }
    Figure median() const { return ::median(ms, missing); }
    /// "0.056 s (0.049-0.064)" for the side-by-side table.
    QString seconds() const {
        if (ms.isEmpty()) {
            return QStringLiteral("-");
        }
        const auto [low, high] = std::minmax_element(ms.cbegin(), ms.cend());
        return QStringLiteral("%1 s (%2-%3)")
            .arg(*median().value / 1000, 0, 'f', 3)
            .arg(*low / 1000, 0, 'f', 3)
            .arg(*high / 1000, 0, 'f', 3);
    }
};

/// A cell of the side-by-side table; a missing figure is "-" with its reason added to `notes`.
QString cell(const Figure& figure, int decimals, const char* unit, const QString& row,
             QStringList& notes) {
    if (figure.value) {
        return QStringLiteral("%1%2").arg(*figure.value, 0, 'f', decimals).arg(QLatin1String(unit));
    }
    const QString note = QStringLiteral("%1: %2").arg(row, figure.missing);
    if (!notes.contains(note)) {
        notes << note;
    }
    return QStringLiteral("-");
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

    Bench bench;
    if (!bench.setUp()) {
        return 1;
    }
    const QString mpvVersion =
        firstLine(runProgram(QStringLiteral("mpv"), {QStringLiteral("--version")}))
            .section(QLatin1Char(' '), 0, 1);
    const QString vlcVersion = bench.cvlcMissing().isEmpty() ? bench.cvlc().version() : QString();
    std::printf(
        "e2e_bench: what a listener waits for and what playing costs, the program beside cvlc\n"
        "and mpv\n"
        "  programs: kov_station (%s),\n"
        "            fresh folders at each launch (empty history, cover cache and preferences);\n"
        "            %s: %s;\n"
        "            %s %s\n"
        "  station:  station_sim on 127.0.0.1, one player at a time, one track on air all along\n"
        "            (it has a cover); %s MP3 128 kbit/s (the program's first endpoint), %s MP3\n"
        "            320 kbit/s (high quality; also for CPU/RSS), /kov.aac AAC 64 kbit/s (the\n"
        "            program starts on it as the endpoint that played last); 2-s burst on\n"
        "            connect; encoded audio cached in the build folder\n"
        "  sound:    the null sink's monitor recorded by parec (48 kHz mono), read in 50-ms\n"
        "            windows; a window sounds when it carries one of the station's tones\n"
        "  CPU/RSS:  user + system time of the whole process (all threads) over %d s of playing,\n"
        "            as seconds per minute; peak RSS is VmHWM over the window (reset through\n"
        "            /proc/<pid>/clear_refs as it starts), PSS from smaps_rollup at its end\n"
        "  machine:  %ld cores, %s, load average %s at the start (other work on the\n"
        "            machine makes time and CPU figures noisy)\n\n",
        KOV_STATION_PATH, vlcVersion.isEmpty() ? "VLC" : qPrintable(vlcVersion),
        bench.cvlcMissing().isEmpty()
            ? qPrintable(bench.cvlc().describe())
            : qPrintable(QStringLiteral("cannot play here: ") + bench.cvlcMissing()),
        qPrintable(mpvVersion), qPrintable(mpvArguments().join(QLatin1Char(' '))), firstMount,
        highMount, seconds, sysconf(_SC_NPROCESSORS_ONLN), qPrintable(cpuModel()),
        qPrintable(loadAverage()));

    std::printf("first sound after a press, 5 runs each:\n");
    QList<double> press, mpvPress;
    for (int run = 1; run <= 5; ++run) {
        const Figure ours = bench.programPressToSound();
        printRun(report, QStringLiteral("kov_station: click on play, idle with window up -> sound"),
                 run, ours);
        if (ours.value) {
            press << *ours.value;
        }
    }
    for (int run = 1; run <= 5; ++run) {
        const Figure mpv = bench.mpvPressToSound();
        printRun(report, QStringLiteral("mpv: loadfile over IPC, running --idle -> sound"), run,
                 mpv);
        if (mpv.value) {
            mpvPress << *mpv.value;
        }
    }

    // The players take turns within a run, so that a change in the machine's load falls on all.
    enum Player { cvlcPlayer, mpvPlayer, coverPlayer, recordPlayer, playerCount };
    const char* const playerNames[playerCount] = {"cvlc", "mpv", "kov_station, cover shown",
                                                  "kov_station, record spinning"};
    constexpr qsizetype mountCount = std::size(mountCases);
    Runs starts[mountCount][playerCount];
    for (qsizetype m = 0; m < mountCount; ++m) {
        const MountCase& mount = mountCases[m];
        std::printf("first sound after process start on %s (%s), %d runs, players in turn:\n",
                    mount.path, mount.format, startRuns);
        if (!bench.cvlcMissing().isEmpty()) {
            report.measurementFailed(QStringLiteral("cvlc on %1: %2")
                                         .arg(QLatin1String(mount.path), bench.cvlcMissing()));
            starts[m][cvlcPlayer].missing = bench.cvlcMissing();
        }
        for (int run = 1; run <= startRuns; ++run) {
            for (int player = 0; player < playerCount; ++player) {
                if (player == cvlcPlayer && !bench.cvlcMissing().isEmpty()) {
                    continue;
                }
                const Figure figure =
                    player == cvlcPlayer ? bench.peerStartToSound(Peer::cvlc, mount.path)
                    : player == mpvPlayer
                        ? bench.peerStartToSound(Peer::mpv, mount.path)
                        : bench.programStartToSound(
                              mount, player == coverPlayer ? Look::cover : Look::record);
                printRun(
                    report,
                    QStringLiteral("%1: start -> sound").arg(QLatin1String(playerNames[player])),
                    run, figure);
                starts[m][player].add(figure);
            }
        }
    }

    std::printf("rewind press -> first window from the new offset, 4 presses after 50 s:\n");
    QList<double> rewinds;
    int rewindPress = 0;
    for (const Figure& latency : bench.rewindLatencies()) {
        printRun(report, QStringLiteral("rewind press"), ++rewindPress, latency);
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
        printRun(report, QStringLiteral("failover gap"), run, gap);
        if (gap.value) {
            gaps << *gap.value;
        }
    }

    std::printf("CPU and memory over %d s of playing %s (5 windows of %d s)...\n", seconds,
                highMount, seconds);
    const Usage cvlcUsage = bench.peerUsage(Peer::cvlc, seconds);
    const Usage mpvUsage = bench.peerUsage(Peer::mpv, seconds);
    const Usage cover = bench.programUsage(seconds, Look::cover);
    const Usage record = bench.programUsage(seconds, Look::record);
    const Usage hidden = bench.programUsage(seconds, Look::hidden);
    for (const auto& [name, usage] : {std::pair{"cvlc", &cvlcUsage}, std::pair{"mpv", &mpvUsage},
                                      std::pair{"kov_station, cover shown", &cover},
                                      std::pair{"kov_station, record spinning", &record},
                                      std::pair{"kov_station, hidden", &hidden}}) {
        if (!usage->cpuSecondsPerMinute.value) {
            report.measurementFailed(QStringLiteral("%1 over %2 s: %3")
                                         .arg(QLatin1String(name))
                                         .arg(seconds)
                                         .arg(usage->cpuSecondsPerMinute.missing));
        }
    }

    const QString none = QStringLiteral("no run gave one");
    std::printf("\nload average at the end: %s\n", qPrintable(loadAverage()));
    Report::header();
    using Target = Report::Target;
    report.row(QStringLiteral("press -> sound, median of 5"), "ms", median(press, none),
               {Figure::none(QStringLiteral("not measured")), median(mpvPress, none)},
               Target::atMostMpv, 0, 0);
    for (qsizetype m = 0; m < mountCount; ++m) {
        const Report::Peers peers{starts[m][cvlcPlayer].median(), starts[m][mpvPlayer].median()};
        for (const int player : {coverPlayer, recordPlayer}) {
            report.row(QStringLiteral("start -> sound %1, %2")
                           .arg(QLatin1String(mountCases[m].path), player == coverPlayer
                                                                       ? QStringLiteral("cover")
                                                                       : QStringLiteral("record")),
                       "ms", starts[m][player].median(), peers, Target::atMostMpv, 0, 0);
        }
    }
    const Report::Peers noPeers{Figure::none(QStringLiteral("not measured")),
                                Figure::none(QStringLiteral("not measured"))};
    report.row(QStringLiteral("rewind press -> new offset, median"), "ms", median(rewinds, none),
               noPeers, Target::reference, 0, 0);
    report.row(QStringLiteral("failover gap, longest of 3 runs"), "ms",
               gaps.isEmpty() ? Figure::none(none)
                              : Figure{*std::max_element(gaps.cbegin(), gaps.cend()), {}},
               noPeers, Target::atMostValue, failoverGapTargetMs, 0);
    const Report::Peers cpuPeers{cvlcUsage.cpuSecondsPerMinute, mpvUsage.cpuSecondsPerMinute};
    report.row(QStringLiteral("CPU s/min, 320 kbit/s, cover shown"), "s", cover.cpuSecondsPerMinute,
               cpuPeers, Target::atMostCvlc, 0, 2);
    report.row(QStringLiteral("CPU s/min, 320 kbit/s, record spinning"), "s",
               record.cpuSecondsPerMinute, cpuPeers, Target::reference, 0, 2);
    report.row(QStringLiteral("CPU s/min, 320 kbit/s, hidden"), "s", hidden.cpuSecondsPerMinute,
               cpuPeers, Target::atMostCvlc, 0, 2);
    const Report::Peers rssPeers{cvlcUsage.peakRssMb, mpvUsage.peakRssMb};
    report.row(QStringLiteral("peak RSS, cover shown"), "MB", cover.peakRssMb, rssPeers,
               Target::atMostValue, peakRssShownTargetMb);
    report.row(QStringLiteral("peak RSS, record spinning"), "MB", record.peakRssMb, rssPeers,
               Target::atMostValue, peakRssShownTargetMb);
    report.row(QStringLiteral("peak RSS, hidden"), "MB", hidden.peakRssMb, rssPeers,
               Target::atMostValue, peakRssHiddenTargetMb);
    const Report::Peers pssPeers{cvlcUsage.pssMb, mpvUsage.pssMb};
    report.row(QStringLiteral("PSS at the end, cover shown"), "MB", cover.pssMb, pssPeers,
               Target::reference);
    report.row(QStringLiteral("PSS at the end, hidden"), "MB", hidden.pssMb, pssPeers,
               Target::reference);

    // Side by side, one row a player: first sound per mount as median (fastest-slowest), ours
    // with its ratio to the faster peer.
    std::printf("\n|");
    for (const MountCase& mount : mountCases) {
        std::printf(" | process start -> first sound, %s %s", mount.path, mount.format);
    }
    std::printf(" | CPU s per minute | peak RSS | PSS |\n|---");
    for (qsizetype column = 0; column < mountCount + 3; ++column) {
        std::printf("|---");
    }
    std::printf("|\n");
    const QString cvlcLabel =
        QStringLiteral("`cvlc` (%1, no window)").arg(vlcVersion.isEmpty() ? "VLC" : vlcVersion);
    const struct {
        QString label;
        int player;
        const Usage* usage;
    } lines[] = {{cvlcLabel, cvlcPlayer, &cvlcUsage},
                 {QStringLiteral("`mpv --no-video`"), mpvPlayer, &mpvUsage},
                 {QStringLiteral("kov_station, cover shown"), coverPlayer, &cover},
                 {QStringLiteral("kov_station, record spinning"), recordPlayer, &record},
                 {QStringLiteral("kov_station, hidden to the tray"), -1, &hidden}};
    QStringList notes;
    for (const auto& line : lines) {
        std::printf("| %s |", qPrintable(line.label));
        for (qsizetype m = 0; m < mountCount; ++m) {
            QString text = QStringLiteral("-");
            if (line.player >= 0) {
                const Runs& runs = starts[m][line.player];
                text = runs.ms.isEmpty() ? cell(runs.median(), 0, "", line.label, notes)
                                         : runs.seconds();
                const Figure ours = runs.median();
                std::optional<double> best;
                for (const int peer : {cvlcPlayer, mpvPlayer}) {
                    const Figure figure = starts[m][peer].median();
                    if (figure.value && *figure.value > 0 && (!best || *figure.value < *best)) {
                        best = figure.value;
                    }
                }
                if (line.player >= coverPlayer && ours.value && best) {
                    text += QStringLiteral(", %1x best peer").arg(*ours.value / *best, 0, 'f', 1);
                }
            }
            std::printf(" %s |", qPrintable(text));
        }
        std::printf(" %s | %s | %s |\n",
                    qPrintable(cell(line.usage->cpuSecondsPerMinute, 2, "", line.label, notes)),
                    qPrintable(cell(line.usage->peakRssMb, 0, " MB", line.label, notes)),
                    qPrintable(cell(line.usage->pssMb, 0, " MB", line.label, notes)));
    }
    for (const QString& note : std::as_const(notes)) {
        std::printf("  - %s\n", qPrintable(note));
    }
    std::printf(
        "\nintervals: press -> sound: ours from the click on play (program idle, window up, first\n"
        "  refresh done), timed from the return of xdotool's click, which ends a few ms after\n"
        "  the release (in our favour); mpv's from a loadfile written to its IPC socket while\n"
        "  it runs --idle with nothing loaded; both open the connection on the press. Process\n"
        "  start -> sound: ours started with autoPlayOnLaunch, the peers with the mount on\n"
        "  their command line; the first sound is put on the wall clock through the smallest\n"
        "  lag of the recording seen while waiting. Failover target: the 1-s back-off of the\n"
        "  first failure plus 1 s. The program starts with its window, so the hidden one has\n"
        "  no first sound of its own.\n"
        "%d target(s) missed, %d measurement(s) failed.\n",
        report.missed(), report.failures());
    trayer.kill();
    trayer.waitForFinished(5000);
    return report.missed() == 0 && report.failures() == 0 ? 0 : 1;
}
