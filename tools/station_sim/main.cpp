// station_sim: a loopback Radio KOV for the demo, the whole-program tests and the benchmarks.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <cstdio>

#include "cover_service.h"
#include "fault_controls.h"
#include "playlist.h"
#include "sim_server.h"
#include "station_clock.h"
#include "stream_mount.h"
#include "tone_audio.h"

#ifdef Q_OS_LINUX
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

// One row per mount. The bit rate is the mount's own and gives way to a nonzero --bitrate-kbps.
struct MountFormat {
    const char* path;
    ToneAudio::Format format;
    int bitrateKbps;
};

// The paths and formats of the player's endpoint table.
constexpr MountFormat mountFormats[] = {
    {"/kov", ToneAudio::Format::mp3, 128},
    {"/kov.aac", ToneAudio::Format::aac, 64},
    {"/radiokov", ToneAudio::Format::mp3, 320},
    {"/radiokov192", ToneAudio::Format::mp3, 192},
};

// Only prints; the caller picks the exit code. main() returns 2 for bad arguments and 1 when
// preparing audio, listening or writing the config fails.
void fail(const QString& message) {
    std::fprintf(stderr, "station_sim: %s\n", qPrintable(message));
}

// Needs the port really bound, not the one asked for, since the text is fixed once written.
// Returns false if any step of the save fails.
bool writeConfig(const QString& path, quint16 port) {
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(port);
    QByteArray text = "; written by station_sim: every service on the simulator\n[urls]\n";
    for (const char* key : {"streamHostingPrimary", "streamHostingSecondary", "operatorStreams",
                            "stationWeb", "operatorCovers", "musicBrainz", "coverArtArchive"}) {
        text += QByteArray(key) + '=' + base + '\n';
    }
    // The one entry that does not get the loopback base address.
    text += "siteAddress=https://radiokov.pl\n";
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a reader never
    // meets half a config. After a failed or short write commit() is skipped and an existing file
    // keeps its content.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

/// Ends the event loop on SIGTERM and SIGINT. Signals are taken as file reads (signalfd), so
/// nothing runs inside a signal handler.
void quitOnTerminationSignals(QCoreApplication& app) {
#ifdef Q_OS_LINUX
    // A shell starts background jobs with SIGINT ignored; the demo script still stops us with it.
    std::signal(SIGINT, SIG_DFL);
    // Ignored signals stay ignored across exec, hence the reset of both. Until the mask below is
    // set, either signal ends the process in the default way.
    std::signal(SIGTERM, SIG_DFL);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // A signalfd reports only signals that are blocked from normal delivery; unblocked, the
    // default action would kill the process before the event loop could read anything. The mask
    // belongs to the calling thread and is inherited by threads it starts afterwards.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        return;
    }
    // Non-blocking, because the drain loop below reads until nothing is left and would otherwise
    // hang the event loop on its last read.
    const int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, fd] {
        signalfd_siginfo info{};
        // Empties the descriptor so the notifier does not fire again for the same signals. If
        // SIGTERM and SIGINT are both pending, two reads succeed and the third fails, ending the
        // loop. Which signal came does not matter.
        while (::read(fd, &info, sizeof info) == sizeof info) {
        }
        app.quit();
    });
#else
    Q_UNUSED(app);
#endif
}

}  // namespace

// Checks all options first, then builds the simulator, encodes the audio, listens, writes the
// config and announces the port. Each stage relies on the one before it, and any failure returns
// before the event loop starts.
int main(int argc, char** argv) {
    // Covers are painted on QImage without text, which needs no GUI application or display.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("station_sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loopback Radio KOV: stream mounts, now-playing, covers and faults."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 (0 picks a free one)."),
                                        QStringLiteral("N"), QStringLiteral("18700"));
    // The generic cache location is shared between programs and carries no application name, so a
    // folder of our own is appended.
    const QCommandLineOption cacheOption(
        QStringLiteral("cache"), QStringLiteral("Folder for the encoded audio."),
        QStringLiteral("DIR"),
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
            .filePath(QStringLiteral("station_sim")));
    const QCommandLineOption loopOption(QStringLiteral("loop-seconds"),
                                        QStringLiteral("Length of the audio loop."),
                                        QStringLiteral("L"), QStringLiteral("120"));
    const QCommandLineOption burstOption(QStringLiteral("burst-seconds"),
                                         QStringLiteral("Audio sent at once on connect."),
                                         QStringLiteral("S"), QStringLiteral("2"));
    const QCommandLineOption trackOption(QStringLiteral("track-seconds"),
                                         QStringLiteral("Length of each playlist entry."),
                                         QStringLiteral("S"), QStringLiteral("180"));
    const QCommandLineOption faultOption(
        QStringLiteral("fault"),
        QStringLiteral("A fault, e.g. mount=/kov,kind=close,after=30 or "
                       "path=/player/getRds,kind=slow,ms=2000 (repeatable)."),
        QStringLiteral("RULE"));
    const QCommandLineOption configOption(
        QStringLiteral("print-config"),
        QStringLiteral("Write a KOV_STATION_CONFIG file pointing at the simulator."),
        QStringLiteral("FILE"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"),
                                         QStringLiteral("No line per request."));
    const QCommandLineOption seedOption(
        QStringLiteral("seed"),
        QStringLiteral("Seed of the bytes within a frame at which listeners join the mounts."),
        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption bitrateOption(
        QStringLiteral("bitrate-kbps"),
        QStringLiteral("Every mount at this bit rate instead of its own (0: their own)."),
        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({portOption, cacheOption, loopOption, burstOption, trackOption, faultOption,
                       configOption, quietOption, seedOption, bitrateOption});
    // Exits the process by itself for --help and for unknown options, so the code below sees only
    // options that parsed.
    parser.process(app);

    bool portOk = false, loopOk = false, burstOk = false, trackOk = false, seedOk = false,
         bitrateOk = false;
    // Read as a wider type so that the range check can catch large values; narrowed directly to 16
    // bits, 70000 would silently become 4464.
    const uint port = parser.value(portOption).toUInt(&portOk);
    const quint32 seed = parser.value(seedOption).toUInt(&seedOk);
    const int loopSeconds = parser.value(loopOption).toInt(&loopOk);
    const double burstSeconds = parser.value(burstOption).toDouble(&burstOk);
    const int trackSeconds = parser.value(trackOption).toInt(&trackOk);
    const int bitrateKbps = parser.value(bitrateOption).toInt(&bitrateOk);
    // The encoder's range; a soak plays one rate whichever endpoint a failover lands on.
    const bool bitrateValid =
        bitrateOk && (bitrateKbps == 0 || (bitrateKbps >= 32 && bitrateKbps <= 320));
    // One message covers all the numeric options. A bit rate of 0 passes as "keep each mount's
    // own", while 31 or 321 is refused.
    if (!portOk || port > 65535 || !loopOk || loopSeconds < 2 || !burstOk || burstSeconds < 0 ||
        !trackOk || trackSeconds < 1 || !seedOk || !bitrateValid) {
        fail(
            QStringLiteral("bad --port, --loop-seconds, --burst-seconds, --track-seconds, --seed "
                           "or --bitrate-kbps (32 to 320)"));
        return 2;
    }

    StationClock clock;
    Playlist playlist(clock, trackSeconds);
    FaultControls faults(clock);
    for (const QString& rule : parser.values(faultOption)) {
        // Every comma becomes a separator, so "mount=/kov,kind=close,after=30" reaches apply() as
        // three items. The replacement works on a copy, leaving the rule as typed for the error
        // message. Of several rules for one mount or path, the last wins.
        const QString error = faults.apply(QUrlQuery(QString(rule).replace(u',', u'&')));
        if (!error.isEmpty()) {
            fail(QStringLiteral("--fault %1: %2").arg(rule, error));
            return 2;
        }
    }
    CoverService covers(playlist);
    // Declared after the objects it is given, so it is destroyed before them.
    SimServer server(clock, playlist, covers, faults, parser.isSet(quietOption));

    const QString cacheDir = parser.value(cacheOption);
    // Counts up by one per mount, so --seed 1 gives the four mounts 1, 2, 3 and 4 in table order.
    // Reordering the table changes which mount gets which seed.
    quint32 joinSeed = seed;
    for (const MountFormat& mount : mountFormats) {
        const int kbps = bitrateKbps > 0 ? bitrateKbps : mount.bitrateKbps;
        QString error;
        EncodedLoop loop = ToneAudio::prepare(mount.format, kbps, loopSeconds, cacheDir, &error);
        // A loop without frame offsets is the sign of failure here; the reason is in the error
        // text.
        if (loop.frameOffsets.isEmpty()) {
            fail(error);
            return 1;
        }
        const bool mp3 = mount.format == ToneAudio::Format::mp3;
        StreamMount::Settings settings{QString::fromLatin1(mount.path),
                                       mp3 ? QByteArray("audio/mpeg") : QByteArray("audio/aac"),
                                       kbps, qint64(burstSeconds * 1000), joinSeed++};
        // The settings and the loop are moved into the mount and must not be used after this call.
        server.addMount(new StreamMount(std::move(settings), std::move(loop), clock, playlist,
                                        faults, &server));
    }

    // Comes after all mounts are prepared, so an encoding failure ends the program before the port
    // is taken.
    if (!server.listen(quint16(port))) {
        fail(QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
                 .arg(port)
                 .arg(server.errorString()));
        return 1;
    }
    // Has to follow listen(): with --port 0 the real port is known only now. It also precedes the
    // line printed below, so a script that waits for that line finds the config already in place.
    if (parser.isSet(configOption) && !writeConfig(parser.value(configOption), server.port())) {
        fail(QStringLiteral("cannot write %1").arg(parser.value(configOption)));
        return 1;
    }
    std::printf("station_sim listening on http://127.0.0.1:%u\n", unsigned(server.port()));
    // Standard output is fully buffered when it goes to a pipe or file, and the line would
    // otherwise stay in the buffer while the event loop runs.
    std::fflush(stdout);

    quitOnTerminationSignals(app);
    return app.exec();
}
