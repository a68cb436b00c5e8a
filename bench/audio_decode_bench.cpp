// CPU cost of the player's decode and resample path against the ffmpeg program on the same MP3,
// and the memory decoding adds to the process once the input is loaded.
// Usage: audio_decode_bench [minutes]   (default 10; needs the ffmpeg program)
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "audio/ffmpeg_audio_player.h"
#include "bench_verdict.h"
#include "memory_audio_source.h"
#include "wait_for.h"

namespace {

constexpr int kRuns = 3;

double seconds(const timeval& time) {
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// A "VmRSS:"-style line of /proc/self/status in kB, or -1.
long statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

/// Resets VmHWM to the current VmRSS; false when the kernel refused or ignored it.
bool resetPeakRss() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
        return false;
    }
    clear.close();
    const long peak = statusKb("VmHWM:");
    return peak >= 0 && peak <= statusKb("VmRSS:") + 256;
}

/// Runs the ffmpeg program to its end; the CPU seconds it used, or -1 when it failed.
double runFfmpeg(const QStringList& args) {
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        QStringList{"-hide_banner", "-loglevel", "error", "-nostats", "-nostdin", "-y"} + args);
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        return -1;
    }
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

QByteArray joined(const std::vector<double>& values) {
    QByteArray text;
    for (double value : values) {
        text += (text.isEmpty() ? "" : " ") + QByteArray::number(value, 'f', 3);
    }
    return text;
}

struct PlayerRun {
    double cpu = -1;
    double wall = 0;
    double audioSeconds = 0;
    long baselineKb = -1;      // VmRSS once the input and the player are there
    long peakAt60sKb = -1;     // VmHWM after 60 s of audio
    long peakAtEndKb = -1;     // VmHWM at the end
    bool peakSampled = false;  // VmHWM could not be reset: the peak is the largest VmRSS seen
};

/// Plays the whole input through the player as fast as it decodes.
PlayerRun playOnce(const QByteArray& mp3, BenchVerdict& verdict) {
    PlayerRun run;
    FfmpegAudioPlayer::Options options;
    options.output = FfmpegAudioPlayer::Output::nullUnpaced;
    FfmpegAudioPlayer player(options);
    MemoryAudioSource source(mp3);
    QEventLoop loop;
    QTimer sampler;
    long sampledPeakKb = 0;
    const auto peakKb = [&] {
        if (run.peakSampled) {
            sampledPeakKb = std::max(sampledPeakKb, statusKb("VmRSS:"));
            return sampledPeakKb;
        }
        return statusKb("VmHWM:");
    };
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        // VmHWM keeps the peak itself; only its fallback needs a look every tick.
        if (run.peakSampled) {
            peakKb();
        }
        if (run.peakAt60sKb < 0 &&
            player.framesOutput() >= 60 * player.outputFormat().sampleRate()) {
            run.peakAt60sKb = peakKb();
        }
        const ProcessingState state = player.state().processingState;
        if (state == ProcessingState::completed || state == ProcessingState::idle) {
            loop.quit();
        }
    });

    run.baselineKb = statusKb("VmRSS:");
    run.peakSampled = !resetPeakRss();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    try {
        awaitBlocking(player.setAudioSource(&source));
        awaitBlocking(player.play());
    } catch (const std::exception& error) {
        verdict.failed("the player did not load the input: %s", error.what());
        return run;
    }
    sampler.start(10);
    loop.exec();
    run.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    run.wall = double(wall.elapsed()) / 1000.0;
    run.peakAtEndKb = peakKb();
    run.audioSeconds = double(player.framesOutput()) / double(player.outputFormat().sampleRate());
    if (player.state().processingState != ProcessingState::completed) {
        verdict.failed("playback did not complete (%.1f s of audio out)", run.audioSeconds);
        run.cpu = -1;
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    BenchVerdict verdict;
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
        verdict.failed("the ffmpeg program failed or is missing");
        return verdict.finish("audio_decode_bench");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        verdict.failed("cannot read back %s", qPrintable(path));
        return verdict.finish("audio_decode_bench");
    }
    const QByteArray mp3 = file.readAll();

    // Interleaved, so that a burst of load from elsewhere touches every kind of run alike.
    std::vector<double> ffmpegPlain, ffmpegSameWork, playerCpu;
    std::vector<PlayerRun> runs;
    for (int i = 0; i < kRuns; ++i) {
        ffmpegPlain.push_back(runFfmpeg({"-i", path, "-f", "null", "-"}));
        ffmpegSameWork.push_back(
            runFfmpeg({"-i", path, "-ar", "48000", "-ac", "2", "-f", "null", "-"}));
        // The first run measures memory: a heap that no decode has grown yet.
        runs.push_back(playOnce(mp3, verdict));
        playerCpu.push_back(runs.back().cpu);
    }
    const auto anyFailed = [](const std::vector<double>& values) {
        return std::any_of(values.begin(), values.end(), [](double v) { return v < 0; });
    };
    if (anyFailed(ffmpegPlain) || anyFailed(ffmpegSameWork)) {
        verdict.failed("an ffmpeg run for comparison failed");
    }

    const PlayerRun& first = runs.front();
    std::printf(
        "audio_decode_bench: CPU time of the player's decode path against the ffmpeg program, "
        "and the memory decoding adds\n"
        "  how:    FfmpegAudioPlayer (FFmpeg demux, mp3float decode, resample to 48 kHz s16 "
        "stereo) with the unpaced null output, the input handed over at once by "
        "MemoryAudioSource;\n"
        "          CPU = user + system of this process (all threads, getrusage), of ffmpeg as a "
        "child; median of %d runs each, interleaved\n"
        "  input:  %d min of pink noise, 320 kbit/s CBR MP3 without ID3 tag or Xing header, "
        "%.1f MB, held in this process's memory (ffmpeg reads the same file, page cache warm)\n"
        "  memory: baseline = VmRSS with the input loaded and the player made; %s; "
        "growth = peak - baseline, first run\n",
        kRuns, minutes, double(mp3.size()) / 1e6,
        first.peakSampled ? "VmHWM could not be reset, so the peak is the largest VmRSS sampled "
                            "every 10 ms"
                          : "VmHWM reset there (/proc/self/clear_refs \"5\"), peak = VmHWM");

    const double player = median(playerCpu);
    const double plain = median(ffmpegPlain);
    const double sameWork = median(ffmpegSameWork);
    std::printf(
        "  player                %.3f s CPU (runs: %s), %.3f s wall, %.1f s of audio out "
        "(x%.0f)  %s\n",
        player, joined(playerCpu).constData(), first.wall, first.audioSeconds,
        first.wall > 0 ? first.audioSeconds / first.wall : 0.0,
        BenchVerdict::forReference().c_str());
    std::printf(
        "  ffmpeg -ar 48000      %.3f s CPU (runs: %s): decode, resample to 48 kHz, the "
        "same work  %s\n",
        sameWork, joined(ffmpegSameWork).constData(), BenchVerdict::forReference().c_str());
    std::printf(
        "  ffmpeg -f null        %.3f s CPU (runs: %s): decode, format conversion only  "
        "%s\n",
        plain, joined(ffmpegPlain).constData(), BenchVerdict::forReference().c_str());
    const bool ratiosKnown = player > 0 && sameWork > 0 && plain > 0;
    const double ratio = ratiosKnown ? player / sameWork : -1;
    std::printf("  ratio player/ffmpeg   %.2f against the same work  %s\n", ratio,
                verdict.atMost(ratio, 1.2, "").c_str());
    std::printf("  ratio player/ffmpeg   %.2f against decode only  %s\n",
                ratiosKnown ? player / plain : -1, BenchVerdict::forReference().c_str());
    if (first.baselineKb < 0 || first.peakAtEndKb < 0) {
        verdict.failed("/proc/self/status could not be read");
    } else {
        std::printf(
            "  decode memory         +%ld kB peak after 60 s of audio, +%ld kB peak at the "
            "end, over a baseline of %ld kB  %s\n",
            first.peakAt60sKb < 0 ? 0 : first.peakAt60sKb - first.baselineKb,
            first.peakAtEndKb - first.baselineKb, first.baselineKb,
            BenchVerdict::forReference().c_str());
    }
    return verdict.finish("audio_decode_bench");
}
