#pragma once
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <memory>

#include "audio/audio_output.h"

/// An output without a device: it takes the PCM and drops it, on its own thread.
///
/// Paced in real time it takes frames as fast as a sound card would, so states flow as they do
/// with one (buffering when the input stalls, completed when the end has been "played").
/// Unpaced it takes whatever the decoder has produced at once: a benchmark of the decoder.
class NullAudioOutput final : public AudioOutput {
public:
    enum class Pace { realTime, asFastAsPossible };

    NullAudioOutput(Pace pace, std::shared_ptr<PcmBuffer> pcm, QAudioFormat format, Events events,
                    std::atomic<qint64>& framesOut);
    ~NullAudioOutput() override;

    bool start() override;
    void stop() override;
    void setVolume(double volume) override { setGain(volume); }
    QString description() const override;

private:
    void run();
    /// False once stopping.
    bool sleepFor(std::chrono::milliseconds duration);

    const Pace pace_;
    std::unique_ptr<QThread> thread_;
    QMutex mutex_;
    QWaitCondition wake_;
    bool stopping_ = false;
};
