#pragma once
#include <QAudioFormat>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class PcmBuffer;

/// Where decoded PCM goes: a device or nowhere, on the output's own thread.
///
/// Created, started, stopped and destroyed on the main thread; the events run on the output's
/// thread. After stop() returns no event runs any more.
class AudioOutput {
public:
    struct Events {
        /// The end of the data has been played out.
        std::function<void()> drained;
        /// The output broke while playing.
        std::function<void(const QString&)> failed;
    };

    /// `framesOut` counts the frames of the buffer handed to the output (silence not included);
    /// it must outlive the output.
    AudioOutput(std::shared_ptr<PcmBuffer> pcm, QAudioFormat format, Events events,
                std::atomic<qint64>& framesOut);
    virtual ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    /// Starts consuming the buffer; false when the output cannot play (then stop() is a no-op).
    virtual bool start() = 0;
    /// Stops consuming and joins the output's thread. Idempotent.
    virtual void stop() = 0;
    /// 0..1.
    virtual void setVolume(double volume) = 0;
    /// For the log: what plays and how.
    virtual QString description() const = 0;

    const QAudioFormat& format() const { return format_; }

protected:
    /// Fills all of `bytes` (whole frames): PCM while the buffer is ready, silence otherwise.
    /// Reports drained once, after `tailBytes` of silence followed the end of the data: the
    /// bytes an output still holds when it asks for more.
    void fill(char* into, qsizetype bytes, qsizetype tailBytes);
    /// Takes what the buffer has, waiting up to `timeout`, without pacing or silence; reports
    /// drained at the end. Returns the bytes taken.
    qsizetype drain(char* into, qsizetype maxBytes, std::chrono::milliseconds timeout);
    bool isDrained() const { return drainedReported_; }
    void reportFailure(const QString& message);
    /// Software gain for outputs without a volume of their own.
    void setGain(double gain) { gain_.store(gain); }

private:
    void count(char* data, qsizetype bytes);
    void applyGain(char* data, qsizetype bytes) const;

    std::shared_ptr<PcmBuffer> pcm_;
    QAudioFormat format_;
    Events events_;
    std::atomic<qint64>& framesOut_;
    std::atomic<double> gain_{1.0};
    qsizetype silenceAfterEnd_ = 0;
    bool drainedReported_ = false;
};
