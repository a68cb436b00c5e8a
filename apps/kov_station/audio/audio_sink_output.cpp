#include "audio/audio_sink_output.h"

#include <QAudioSink>
#include <QIODevice>
#include <functional>

namespace {

// Long enough to ride out a busy moment of the machine, short enough to stop promptly.
constexpr int kBufferMicroseconds = 200'000;
// The sound server's own latency after the sink's buffer.
constexpr int kServerLatencyMicroseconds = 50'000;

/// The sink's pull end: hands out whole frames, silence when the buffer has none, so the sink
/// never drops to IdleState in the middle of a stream.
class PcmPullDevice final : public QIODevice {
public:
    PcmPullDevice(std::function<void(char*, qsizetype)> pull, int frameBytes, QObject* parent)
        : QIODevice(parent), pull_(std::move(pull)), frameBytes_(frameBytes) {}

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 bytes = maxSize - maxSize % frameBytes_;
        if (bytes > 0) {
            pull_(data, qsizetype(bytes));
        }
        return bytes;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::function<void(char*, qsizetype)> pull_;
    const int frameBytes_;
};

QString errorName(QAudio::Error error) {
    switch (error) {
        case QAudio::NoError:
            return QStringLiteral("NoError");
        case QAudio::OpenError:
            return QStringLiteral("OpenError");
        case QAudio::IOError:
            return QStringLiteral("IOError");
        case QAudio::UnderrunError:
            return QStringLiteral("UnderrunError");
        case QAudio::FatalError:
            return QStringLiteral("FatalError");
    }
    return QStringLiteral("unknown");
}

}  // namespace

AudioSinkOutput::AudioSinkOutput(QAudioDevice device, std::shared_ptr<PcmBuffer> pcm,
                                 QAudioFormat format, Events events, std::atomic<qint64>& framesOut)
    : AudioOutput(std::move(pcm), format, std::move(events), framesOut),
      device_(std::move(device)) {
    thread_.setObjectName(QStringLiteral("audio-output"));
}

AudioSinkOutput::~AudioSinkOutput() {
    stop();
}

bool AudioSinkOutput::start() {
    if (context_) {
        return sink_ != nullptr;
    }
    context_ = std::make_unique<QObject>();
    context_->moveToThread(&thread_);
    thread_.start();
    bool started = false;
    // Blocking: the caller decides on a fallback from the answer. The output thread never
    // waits for the main thread, so this cannot deadlock.
    QMetaObject::invokeMethod(
        context_.get(),
        [this, &started] {
            sink_ = new QAudioSink(device_, format(), context_.get());
            sink_->setBufferSize(format().bytesForDuration(kBufferMicroseconds));
            sink_->setVolume(volume_);
            pullDevice_ = new PcmPullDevice(
                [this](char* into, qsizetype bytes) { fill(into, bytes, tailBytes_); },
                format().bytesPerFrame(), context_.get());
            pullDevice_->open(QIODevice::ReadOnly);
            sink_->start(pullDevice_);
            // Without a sound server start() ends in StoppedState without a stateChanged.
            started = sink_->error() == QAudio::NoError && sink_->state() != QAudio::StoppedState;
            if (!started) {
                startError_ = errorName(sink_->error());
                release();
                return;
            }
            tailBytes_ =
                sink_->bufferSize() + format().bytesForDuration(kServerLatencyMicroseconds);
            QObject::connect(sink_, &QAudioSink::stateChanged, context_.get(),
                             [this](QAudio::State state) {
                                 if (state == QAudio::StoppedState && !stopping_ && sink_ &&
                                     sink_->error() != QAudio::NoError) {
                                     reportFailure(QStringLiteral("audio device failed: ") +
                                                   errorName(sink_->error()));
                                 }
                             });
        },
        Qt::BlockingQueuedConnection);
    if (!started) {
        stop();
    }
    return started;
}

void AudioSinkOutput::release() {
    stopping_ = true;
    if (sink_) {
        sink_->stop();
    }
    delete sink_;
    sink_ = nullptr;
    delete pullDevice_;
    pullDevice_ = nullptr;
}

void AudioSinkOutput::stop() {
    if (!context_) {
        return;
    }
    QMetaObject::invokeMethod(
        context_.get(), [this] { release(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    context_.reset();
}

void AudioSinkOutput::setVolume(double volume) {
    volume_ = volume;
    if (context_) {
        QMetaObject::invokeMethod(
            context_.get(),
            [this, volume] {
                if (sink_) {
                    sink_->setVolume(volume);
                }
            },
            Qt::QueuedConnection);
    }
}

QString AudioSinkOutput::description() const {
    return QStringLiteral("device \"%1\" rate=%2 channels=%3")
        .arg(device_.description())
        .arg(format().sampleRate())
        .arg(format().channelCount());
}
