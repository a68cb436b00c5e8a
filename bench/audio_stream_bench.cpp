// The live path as the listener meets it: a loopback station streaming MP3 at its bit rate,
// the time-shift source and the player with the clocked null output.
//
//   audio_stream_bench            time to the first PCM frame: fresh connection with and
//                                 without a 64 KB burst (128 kbit/s), and after a rewind
//   audio_stream_bench memory [minutes]
//                                 peak RSS of a 320 kbit/s live stream, once a minute
//                                 (default 10 minutes, in real time)
#include <malloc.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "audio/ffmpeg_audio_player.h"
#include "audio/time_shift_audio_source.h"
#include "test_http_server.h"
#include "wait_for.h"

namespace {

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QByteArray encodeMp3(const QString& path, int seconds, int kbps) {
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:"
                                 "duration=%1")
                      .arg(seconds),
                  "-ac", "2", "-c:a", "libmp3lame", "-b:a", QStringLiteral("%1k").arg(kbps),
                  path});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
        return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The station runs on a thread of its own, as a real server would not share our event loop.
class Station {
public:
    Station(QByteArray mp3, qint64 bytesPerSecond) {
        thread_.start();
        context_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &context_,
            [&] {
                server_ = std::make_unique<TestHttpServer>();
                server_->listen();
                for (const auto& [path, burst] :
                     {std::pair<QByteArray, qint64>("/burst", 64 * 1024), {"/plain", 0}}) {
                    auto route = TestHttpServer::Route::paced(bytesPerSecond, burst);
                    route.generator = [mp3](qint64 offset, qint64 length) {
                        // Loops the file: the station never ends.
                        QByteArray out;
                        while (out.size() < length) {
                            const qint64 at = (offset + out.size()) % mp3.size();
                            out += mp3.mid(at, length - out.size());
                        }
                        return out;
                    };
                    route.withHeader("Content-Type", "audio/mpeg");
                    server_->setRoute(path, route);
                }
            },
            Qt::BlockingQueuedConnection);
    }
    ~Station() {
        QMetaObject::invokeMethod(&context_, [&] { server_.reset(); },
                                  Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    QUrl url(const QString& path) const { return server_->url(path); }

private:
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
    QList<double> ms;
    void print(const char* what, double target) {
        std::sort(ms.begin(), ms.end());
        const bool failed = ms.isEmpty() || ms.first() < 0;
        std::printf("  %-36s p50 %7.1f ms   max %7.1f ms   (n=%lld, target <= %.0f ms)%s\n", what,
                    failed ? -1 : ms[ms.size() / 2], failed ? -1 : ms.last(),
                    static_cast<long long>(ms.size()), target, failed ? "  FAILED" : "");
        QStringList all;
        for (double value : ms) {
            all << QString::number(value, 'f', 0);
        }
        std::printf("  %-36s (all, ms: %s)\n", "", qPrintable(all.join(QLatin1Char(' '))));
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

int latency(const QByteArray& mp3) {
    constexpr qint64 bytesPerSecond = 16000;
    Station station(mp3, bytesPerSecond);
    Figures burst, plain, rewind;
    for (int round = 0; round < 10; ++round) {
        for (auto [path, figures] : {std::pair(QStringLiteral("/burst"), &burst),
                                     {QStringLiteral("/plain"), &plain}}) {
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
    std::printf("audio_stream_bench: setAudioSource + play to the first PCM frame, 128 kbit/s\n");
    burst.print("fresh connection, 64 KB burst", 150);
    plain.print("fresh connection, no burst", 400);
    rewind.print("setRewindOffsetBytes + reload", 150);
    return 0;
}

int memory(const QByteArray& mp3, int minutes) {
    constexpr qint64 bytesPerSecond = 40000;  // 320 kbit/s
    Station station(mp3, bytesPerSecond);
    TimeShiftAudioSource source(station.url(QStringLiteral("/burst")));
    FfmpegAudioPlayer player(nullOutput());
    awaitBlocking(player.setAudioSource(&source));
    awaitBlocking(player.play());
    std::printf("audio_stream_bench: peak RSS of a 320 kbit/s live stream, %d min\n", minutes);
    for (int minute = 1; minute <= minutes; ++minute) {
        wait(60'000);
        // Heap in use tells a leak (it grows) from allocator slack (only the RSS grows).
        const struct mallinfo2 heap = mallinfo2();
        std::printf(
            "  after %2d min   peak RSS %6ld kB   heap in use %6zu kB   buffered %7lld B   "
            "state %s\n",
            minute, peakRssKb(), heap.uordblks / 1024,
            static_cast<long long>(source.totalBytes() - source.bufferStart()),
            qPrintable(processingStateName(player.state().processingState)));
        std::fflush(stdout);
    }
    awaitBlocking(player.stop());
    awaitBlocking(source.disposeSource());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool memoryMode = argc > 1 && qstrcmp(argv[1], "memory") == 0;
    const int minutes = memoryMode && argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    QTemporaryDir dir;
    const QByteArray mp3 = encodeMp3(dir.filePath(QStringLiteral("station.mp3")), 120,
                                     memoryMode ? 320 : 128);
    if (mp3.isEmpty()) {
        std::fprintf(stderr, "audio_stream_bench: the ffmpeg program failed or is missing\n");
        return 1;
    }
    try {
        return memoryMode ? memory(mp3, minutes) : latency(mp3);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "audio_stream_bench: %s\n", error.what());
        return 1;
    }
}
