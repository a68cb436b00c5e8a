/*
 * Consumes PCM on its own thread and discards it, paced by the clock or without pause. run() loops
 * until the input is drained or stop() sets stopping_, which mutex_ guards. In real time
 * sleepFor() is both the pacing and the stop check, and fill() takes what is due; unpaced, drain()
 * takes large chunks.
 */
#include "audio/null_audio_output.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <vector>

#include "audio/pcm_buffer.h"

namespace {
constexpr auto kTick = std::chrono::milliseconds(10);
// Large takes: the unpaced output exists to measure the decoder, not thread switches.
constexpr qsizetype kUnpacedChunkFrames = 16384;
}  // namespace

NullAudioOutput::NullAudioOutput(Pace pace, std::shared_ptr<PcmBuffer> pcm, QAudioFormat format,
                                 Events events, std::atomic<qint64>& framesOut)
    : AudioOutput(std::move(pcm), format, std::move(events), framesOut), pace_(pace) {}

NullAudioOutput::~NullAudioOutput() {
    // The thread uses mutex_ and wake_, so it has to be joined before they are destroyed.
    stop();
}

bool NullAudioOutput::start() {
    if (!thread_) {
        thread_.reset(QThread::create([this] { run(); }));
        thread_->setObjectName(QStringLiteral("audio-output"));
        thread_->start();
    }
    return true;
}

void NullAudioOutput::stop() {
    if (!thread_) {
        return;
    }
    {
        QMutexLocker locker(&mutex_);
        // Set under the mutex, so it cannot slip in between sleepFor()'s check and its wait, where
        // the wake-up would be lost.
        stopping_ = true;
        wake_.wakeAll();
    }
    thread_->wait();
    thread_.reset();
}

QString NullAudioOutput::description() const {
    return QStringLiteral("null pace=%1 rate=%2 channels=%3")
        .arg(pace_ == Pace::realTime ? QStringLiteral("realtime") : QStringLiteral("unpaced"))
        .arg(format().sampleRate())
        .arg(format().channelCount());
}

bool NullAudioOutput::sleepFor(std::chrono::milliseconds duration) {
    QMutexLocker locker(&mutex_);
    if (!stopping_) {
        // Waking early does no harm, since run() computes the frames due from the clock and not
        // from the number of sleeps.
        wake_.wait(&mutex_, QDeadlineTimer(duration));
    }
    return !stopping_;
}

void NullAudioOutput::run() {
    const qsizetype frameBytes = format().bytesPerFrame();
    if (pace_ == Pace::asFastAsPossible) {
        std::vector<char> chunk(size_t(kUnpacedChunkFrames * frameBytes));
        while (!isDrained()) {
            {
                QMutexLocker locker(&mutex_);
                if (stopping_) {
                    return;
                }
            }
            drain(chunk.data(), qsizetype(chunk.size()), kTick * 10);
        }
        return;
    }
    // Frames are due by the clock since start, so late wake-ups do not slow playback down.
    const qint64 rate = format().sampleRate();
    std::vector<char> chunk;
    QElapsedTimer clock;
    clock.start();
    qint64 framesTaken = 0;
    while (sleepFor(kTick) && !isDrained()) {
        // At 48000 Hz, 10 ms make 480 frames due; if the next wake-up comes at 25 ms, 1200 - 480 =
        // 720 are due.
        const qint64 due = clock.nsecsElapsed() * rate / 1'000'000'000 - framesTaken;
        if (due <= 0) {
            continue;
        }
        chunk.resize(size_t(due * frameBytes));
        fill(chunk.data(), qsizetype(chunk.size()), 0);
        // Advances by what was due, whatever fill() found, so a stall is not followed by a burst
        // to catch up.
        framesTaken += due;
    }
}
