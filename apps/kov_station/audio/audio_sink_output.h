#pragma once
#include <QAudioDevice>
#include <QThread>
#include <memory>

#include "audio/audio_output.h"

class QAudioSink;
class QIODevice;

/// Plays through a QAudioSink on the given device. The sink pulls from its own thread, so a
/// busy main thread never starves the device.
class AudioSinkOutput final : public AudioOutput {
public:
    AudioSinkOutput(QAudioDevice device, std::shared_ptr<PcmBuffer> pcm, QAudioFormat format,
                    Events events, std::atomic<qint64>& framesOut);
    ~AudioSinkOutput() override;

    /// False when the device refused to start: the sink then stays silent and is released.
    bool start() override;
    void stop() override;
    void setVolume(double volume) override;
    QString description() const override;
    /// Why start() failed.
    QString startError() const { return startError_; }

private:
    void release();

    QAudioDevice device_;
    QThread thread_;
    std::unique_ptr<QObject> context_;  // lives on thread_; owns the sink and its pull device
    QAudioSink* sink_ = nullptr;        // child of context_
    QIODevice* pullDevice_ = nullptr;   // child of context_
    qsizetype tailBytes_ = 0;
    bool stopping_ = false;  // thread_ only
    double volume_ = 1.0;
    QString startError_;
};
