// The live path as the listener meets it: a loopback station streaming MP3 at its bit rate,
// the time-shift source and the player with the clocked null output.
//
//   audio_stream_bench            time to the first PCM frame: fresh connection with and
//                                 without a 64 KB burst (128 kbit/s), the same on a live
//                                 stream joined mid-frame, and after a rewind
//   audio_stream_bench memory [minutes]
//                                 peak RSS of a 320 kbit/s live stream, once a minute
//                                 (default 10 minutes, in real time)
#include <malloc.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "audio/ffmpeg_audio_player.h"
#include "audio/time_shift_audio_source.h"
#include "bench_verdict.h"
#include "test_http_server.h"
#include "wait_for.h"

namespace {

constexpr int kRounds = 10;

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// Pink noise as MP3. `bare`: no ID3 tag and no Xing header, as a live mount sends it.
QByteArray encodeMp3(const QString& path, int seconds, int kbps, bool bare) {
    QStringList args = {"-hide_banner",
                        "-loglevel",
                        "error",
                        "-nostdin",
                        "-y",
                        "-f",
                        "lavfi",
                        "-i",
                        QStringLiteral("anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:"
                                       "duration=%1")
                            .arg(seconds),
                        "-ac",
                        "2",
                        "-c:a",
                        "libmp3lame",
                        "-b:a",
                        QStringLiteral("%1k").arg(kbps)};
    if (bare) {
        args << "-write_xing"
             << "0"
             << "-id3v2_version"
             << "0";
    }
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), args << "-f"
                                                << "mp3" << path);
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
        return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// True when the start of `mp3` carries no ID3 tag and no Xing/Info header.
bool isBare(const QByteArray& mp3) {
    const QByteArray head = mp3.left(4096);
    return !head.startsWith("ID3") && !head.contains("Xing") && !head.contains("Info");
}

/// An offset of `mp3` that is not the start of a frame: no frame sync there.
qint64 midFrameOffset(const QByteArray& mp3, QRandomGenerator& random) {
    qint64 at = 1 + random.bounded(mp3.size() - 2);
    while (quint8(mp3[at]) == 0xFF && (quint8(mp3[at + 1]) & 0xE0) == 0xE0) {
        at = 1 + (at + 1) % (mp3.size() - 2);
    }
    return at;
}

/// The station runs on a thread of its own, as a real server would not share our event loop.
class Station {
public:
    explicit Station(qint64 bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {
        thread_.start();
        context_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &context_,
            [&] {
                server_ = std::make_unique<TestHttpServer>();
                server_->listen();
            },
            Qt::BlockingQueuedConnection);
    }
    ~Station() {
        QMetaObject::invokeMethod(
            &context_, [&] { server_.reset(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    /// Serves `mp3` looped forever from byte `start`, the first `burst` bytes at once.
    void addMount(const QByteArray& path, const QByteArray& mp3, qint64 start, qint64 burst) {
        QMetaObject::invokeMethod(
            &context_,
            [&] {
                auto route = TestHttpServer::Route::paced(bytesPerSecond_, burst);
                route.generator = [mp3, start](qint64 offset, qint64 length) {
                    QByteArray out;
                    while (out.size() < length) {
                        const qint64 at = (start + offset + out.size()) % mp3.size();
                        out += mp3.mid(at, length - out.size());
                    }
                    return out;
                };
                route.withHeader("Content-Type", "audio/mpeg");
                server_->setRoute(path, route);
            },
            Qt::BlockingQueuedConnection);
    }
    QUrl url(const QByteArray& path) const { return server_->url(QString::fromLatin1(path)); }

private:
    const qint64 bytesPerSecond_;
    QThread thread_;
    QObject context_;
    std::unique_ptr<TestHttpServer> server_;
};

/// Runs the event loop until the player has handed its first frame to the output.
double msToFirstFrame(FfmpegAudioPlayer& player, const QElapsedTimer& since) {
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (player.framesOutput() > 0) {
            loop.quit();
        }
    });
    poll.start(1);
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    if (player.framesOutput() == 0) {
        loop.exec();
    }
    return player.framesOutput() > 0 ? double(since.nsecsElapsed()) / 1e6 : -1;
}

struct Figures {
    const char* what;
    double targetMs;
    QList<double> ms;  // in the order measured; -1: no frame within 10 s

    void print(BenchVerdict& verdict) const {
        QList<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const qsizetype lost = std::count(ms.begin(), ms.end(), -1.0);
        const double p50 = lost > 0 || sorted.isEmpty() ? -1 : sorted[sorted.size() / 2];
        const qsizetype over =
            std::count_if(ms.begin(), ms.end(), [&](double v) { return v > targetMs; });
        std::printf("  %-36s p50 %7.1f ms  %s\n", what, p50,
                    verdict.atMost(p50, targetMs, "ms").c_str());
        QStringList all;
        for (double value : ms) {
            all << QString::number(value, 'f', 0);
        }
        std::printf("  %-36s max %7.1f ms, %lld of %lld over the target (in order: %s)\n", "",
                    sorted.isEmpty() ? -1 : sorted.last(), static_cast<long long>(over + lost),
                    static_cast<long long>(ms.size()), qPrintable(all.join(QLatin1Char(' '))));
        if (lost > 0) {
            verdict.failed("%s: %lld connection(s) gave no frame within 10 s", what,
                           static_cast<long long>(lost));
        }
    }
};

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

FfmpegAudioPlayer::Options nullOutput() {
    FfmpegAudioPlayer::Options options;
    options.output = FfmpegAudioPlayer::Output::nullPaced;
    return options;
}

int latency(const QByteArray& fileMp3, const QByteArray& liveMp3) {
    constexpr qint64 bytesPerSecond = 16000;
    BenchVerdict verdict;
    if (!isBare(liveMp3)) {
        verdict.failed("the live stream still carries an ID3 tag or a Xing header");
        return verdict.finish("audio_stream_bench");
    }
    Station station(bytesPerSecond);
    station.addMount("/burst", fileMp3, 0, 64 * 1024);
    station.addMount("/plain", fileMp3, 0, 0);
    // Every connection to the live mounts starts elsewhere, inside a frame.
    QRandomGenerator random(20261215);
    QStringList offsets;
    for (int round = 0; round < kRounds; ++round) {
        const qint64 burstAt = midFrameOffset(liveMp3, random);
        const qint64 plainAt = midFrameOffset(liveMp3, random);
        station.addMount("/live-burst/" + QByteArray::number(round), liveMp3, burstAt, 64 * 1024);
        station.addMount("/live-plain/" + QByteArray::number(round), liveMp3, plainAt, 0);
        offsets << QString::number(burstAt) << QString::number(plainAt);
    }

    std::printf(
        "audio_stream_bench: time from setAudioSource (then play) to the first PCM frame handed "
        "to the output\n"
        "  how:     a loopback station on a thread of its own paces a looped 120 s pink-noise MP3 "
        "at 128 kbit/s (16000 B/s);\n"
        "           a fresh TimeShiftAudioSource and FfmpegAudioPlayer (real-time null output) "
        "per connection, in this process;\n"
        "           %d connections per case, the cases interleaved; the p50 is held to the "
        "target\n"
        "  streams: file: %lld bytes, ID3 tag and Xing header, every connection from byte 0\n"
        "           live: %lld bytes, no ID3 tag or Xing header, every connection from another "
        "byte inside a frame\n"
        "           (offsets %s), as a live mount gives it\n"
        "  targets: as this bench has printed them: 150 ms with a 64 KB burst and after a "
        "rewind, 400 ms without a burst;\n"
        "           a connection to the live stream is a fresh connection and is held to the "
        "same\n",
        kRounds, static_cast<long long>(fileMp3.size()), static_cast<long long>(liveMp3.size()),
        qPrintable(offsets.join(QLatin1Char(' '))));
    std::fflush(stdout);

    Figures burst{"fresh connection, 64 KB burst", 150, {}};
    Figures plain{"fresh connection, no burst", 400, {}};
    Figures liveBurst{"live, mid-frame, 64 KB burst", 150, {}};
    Figures livePlain{"live, mid-frame, no burst", 400, {}};
    Figures rewind{"setRewindOffsetBytes + reload", 150, {}};
    for (int round = 0; round < kRounds; ++round) {
        const QByteArray n = QByteArray::number(round);
        for (auto [path, figures] : {std::pair(QByteArray("/burst"), &burst),
                                     {"/plain", &plain},
                                     {"/live-burst/" + n, &liveBurst},
                                     {"/live-plain/" + n, &livePlain}}) {
            TimeShiftAudioSource source(station.url(path));
            FfmpegAudioPlayer player(nullOutput());
            QElapsedTimer clock;
            clock.start();
            awaitBlocking(player.setAudioSource(&source));
            awaitBlocking(player.play());
            figures->ms.append(msToFirstFrame(player, clock));
            if (figures == &burst && round < 5) {
                // Two seconds later, step one second back and measure the restart.
                wait(2000);
                clock.restart();
                awaitBlocking(source.setRewindOffsetBytes(bytesPerSecond));
                awaitBlocking(player.setAudioSource(&source));
                awaitBlocking(player.play());
                rewind.ms.append(msToFirstFrame(player, clock));
            }
            awaitBlocking(player.stop());
            awaitBlocking(source.disposeSource());
        }
    }
    for (const Figures* figures : {&burst, &plain, &liveBurst, &livePlain, &rewind}) {
        figures->print(verdict);
    }
    return verdict.finish("audio_stream_bench");
}

int memory(const QByteArray& mp3, int minutes) {
    constexpr qint64 bytesPerSecond = 40000;  // 320 kbit/s
    BenchVerdict verdict;
    Station station(bytesPerSecond);
    station.addMount("/burst", mp3, 0, 64 * 1024);
    TimeShiftAudioSource source(station.url("/burst"));
    FfmpegAudioPlayer player(nullOutput());
    awaitBlocking(player.setAudioSource(&source));
    awaitBlocking(player.play());
    std::printf(
        "audio_stream_bench: peak RSS of this process playing a live stream, once a minute for "
        "%d min\n"
        "  how: loopback station on its own thread, 320 kbit/s (40000 B/s, 64 KB burst), "
        "TimeShiftAudioSource and FfmpegAudioPlayer\n"
        "       with the real-time null output; peak RSS from getrusage, heap in use from "
        "mallinfo2 (a leak grows it, allocator slack does not)\n"
        "  no target in README.md or ARCHITECTURE.md: every figure is for reference; the "
        "stream must keep playing\n",
        minutes);
    for (int minute = 1; minute <= minutes; ++minute) {
        wait(60'000);
        const struct mallinfo2 heap = mallinfo2();
        const ProcessingState state = player.state().processingState;
        std::printf(
            "  after %2d min   peak RSS %6ld kB   heap in use %6zu kB   buffered %7lld B   "
            "state %s  %s\n",
            minute, peakRssKb(), heap.uordblks / 1024,
            static_cast<long long>(source.totalBytes() - source.bufferStart()),
            qPrintable(processingStateName(state)), BenchVerdict::forReference().c_str());
        std::fflush(stdout);
        if (state == ProcessingState::idle || state == ProcessingState::completed) {
            verdict.failed("the stream stopped playing");
            break;
        }
    }
    awaitBlocking(player.stop());
    awaitBlocking(source.disposeSource());
    return verdict.finish("audio_stream_bench");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool memoryMode = argc > 1 && qstrcmp(argv[1], "memory") == 0;
    const int minutes = memoryMode && argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    QTemporaryDir dir;
    const QByteArray fileMp3 =
        encodeMp3(dir.filePath(QStringLiteral("station.mp3")), 120, memoryMode ? 320 : 128, false);
    const QByteArray liveMp3 =
        memoryMode ? QByteArray("-")
                   : encodeMp3(dir.filePath(QStringLiteral("live.mp3")), 120, 128, true);
    if (fileMp3.isEmpty() || liveMp3.isEmpty()) {
        BenchVerdict verdict;
        verdict.failed("the ffmpeg program failed or is missing");
        return verdict.finish("audio_stream_bench");
    }
    try {
        return memoryMode ? memory(fileMp3, minutes) : latency(fileMp3, liveMp3);
    } catch (const std::exception& error) {
        BenchVerdict verdict;
        verdict.failed("%s", error.what());
        return verdict.finish("audio_stream_bench");
    }
}
