// CPU cost of the player's decode and resample path against the ffmpeg program on the same MP3,
// and the player's peak memory early and at the end of a long stream.
// Usage: audio_decode_bench [minutes]   (default 10; needs the ffmpeg program)
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "audio/ffmpeg_audio_player.h"
#include "memory_audio_source.h"
#include "wait_for.h"

namespace {

double seconds(const timeval& time) {
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// Runs the ffmpeg program to its end; the CPU seconds it used, or -1 when it failed.
double runFfmpeg(const QStringList& args) {
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-hide_banner", "-loglevel", "error", "-nostats", "-y"} + args);
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        return -1;
    }
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.mp3"));

    // Pink noise: every band busy, as in music, so the decoder has no easy frames.
    std::printf("audio_decode_bench: encoding %d min of 320 kbit/s MP3...\n", minutes);
    std::fflush(stdout);
    if (runFfmpeg(
            {"-f", "lavfi", "-i",
             QStringLiteral("anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=%1")
                 .arg(minutes * 60),
             "-ac", "2", "-c:a", "libmp3lame", "-b:a", "320k", "-write_xing", "0", "-id3v2_version",
             "0", path}) < 0) {
        std::fprintf(stderr, "audio_decode_bench: the ffmpeg program failed or is missing\n");
        return 1;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 1;
    }
    const QByteArray mp3 = file.readAll();

    const double ffmpegPlain = runFfmpeg({"-i", path, "-f", "null", "-"});
    const double ffmpegSameWork =
        runFfmpeg({"-i", path, "-ar", "48000", "-ac", "2", "-f", "null", "-"});

    FfmpegAudioPlayer::Options options;
    options.output = FfmpegAudioPlayer::Output::nullUnpaced;
    FfmpegAudioPlayer player(options);
    MemoryAudioSource source(mp3);
    long rssAt60s = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (rssAt60s == 0 && player.framesOutput() >= 60 * player.outputFormat().sampleRate()) {
            rssAt60s = peakRssKb();
        }
        if (player.state().processingState == ProcessingState::completed ||
            player.state().processingState == ProcessingState::idle) {
            app.quit();
        }
    });

    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    try {
        awaitBlocking(player.setAudioSource(&source));
        awaitBlocking(player.play());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "audio_decode_bench: load failed: %s\n", error.what());
        return 1;
    }
    sampler.start(10);
    app.exec();
    const double playerCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double playerWall = double(wall.elapsed()) / 1000.0;
    const double audioSeconds =
        double(player.framesOutput()) / double(player.outputFormat().sampleRate());
    if (player.state().processingState != ProcessingState::completed) {
        std::fprintf(stderr, "audio_decode_bench: playback did not complete\n");
        return 1;
    }

    std::printf("  input                 %.1f MB, %d s\n", double(mp3.size()) / 1e6, minutes * 60);
    std::printf("  player                %.3f s CPU, %.3f s wall, %.1f s of audio out (x%.0f)\n",
                playerCpu, playerWall, audioSeconds, audioSeconds / playerWall);
    std::printf("  ffmpeg -f null        %.3f s CPU (decode, format conversion)\n", ffmpegPlain);
    std::printf("  ffmpeg -ar 48000      %.3f s CPU (decode, resample to 48 kHz: the same work)\n",
                ffmpegSameWork);
    std::printf("  ratio player/ffmpeg   %.2f (plain)  %.2f (same work)  target <= 1.2\n",
                playerCpu / ffmpegPlain, playerCpu / ffmpegSameWork);
    std::printf("  peak RSS              %ld kB after 60 s of audio, %ld kB at the end\n", rssAt60s,
                peakRssKb());
    return 0;
}
