#pragma once
#include <QAudioFormat>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "audio/audio_player.h"

class AudioOutput;
class FfmpegDecoder;
class PcmBuffer;

/// The audio player: FFmpeg demuxes and decodes the source's bytes on a decode thread,
/// libswresample converts them to the output's format, and an output thread plays them through
/// QAudioSink, or through a clocked null output when there is no sound device.
///
/// Processing states: loading from setAudioSource() until the first PCM is buffered (the load
/// itself completes earlier, once the first packet was read); ready while PCM is there to play;
/// buffering when the output ran dry before the end of the data; completed once the end of the
/// data has been played out; idle without a source, after stop() and after a failure. A
/// playback failure emits playbackError() first, then the idle state. setAudioSource() keeps
/// the playing flag: a playing player plays the new source as soon as it is buffered.
class FfmpegAudioPlayer final : public AudioPlayer {
    Q_OBJECT
public:
    enum class Output {
        automatic,   // the default device when it starts, else the null output in real time
        nullPaced,   // no device; PCM is consumed at the real-time rate
        nullUnpaced  // no device; PCM is consumed as fast as it is decoded (benchmarks)
    };
    struct Options {
        Output output = Output::automatic;
        /// A load that reads no audio within this time fails.
        std::chrono::milliseconds loadTimeout{10'000};
        /// A playing source whose output gets no decoded audio for this long has failed.
        std::chrono::milliseconds stallTimeout{5'000};
    };

    explicit FfmpegAudioPlayer(QObject* parent = nullptr);
    explicit FfmpegAudioPlayer(Options options, QObject* parent = nullptr);
    ~FfmpegAudioPlayer() override;

    PlayerState state() const override { return state_; }
    double volume() const override { return volume_; }
    void setVolume(double volume) override;
    QCoro::Task<> setAudioSource(AudioSource* source) override;
    QCoro::Task<> queueAudioSource(AudioSource* next) override;
    QCoro::Task<> play() override;
    QCoro::Task<> stop() override;
    void dispose() override;

    /// Frames of the current source's audio handed to the output so far, silence not counted;
    /// reset by setAudioSource(). Callable from any thread.
    qint64 framesOutput() const { return framesOut_.load(std::memory_order_relaxed); }
    /// The format handed to the output for the current source.
    QAudioFormat outputFormat() const { return format_; }

private:
    struct LoadWait;
    struct Handover;
    struct Session;

    std::shared_ptr<LoadWait> beginSession(AudioSource* source,
                                           std::shared_ptr<LoadWait> wait = nullptr);
    std::unique_ptr<FfmpegDecoder> createDecoder(AudioSource* source);
    /// The current input ended (or failed) with a source queued: decode that one next.
    void continueWithQueued(const QString& endOfPrevious);
    void checkForStall();
    /// Stops the session's threads and releases its reads; emits nothing.
    void endSession(const QString& why);
    void startOutput();
    std::unique_ptr<AudioOutput> createOutput(const std::shared_ptr<PcmBuffer>& pcm);
    void refreshState();
    /// Runs `handler` on the main thread if the session `id` is still current. Any thread.
    void post(quint64 id, std::function<void()> handler);

    void onOpened(const QString& description);
    void onLoadFailed(const QString& message);
    void onPlaybackFailed(const QString& message);
    void onDrained();

    const Options options_;
    PlayerState state_;
    double volume_ = 1.0;
    bool playing_ = false;
    bool disposed_ = false;
    QAudioFormat format_;
    std::unique_ptr<Session> session_;
    quint64 lastSessionId_ = 0;
    QTimer loadTimer_;
    QTimer stallTimer_;
    qint64 framesAtLastCheck_ = -1;
    std::chrono::steady_clock::time_point lastAudioAt_;
    std::atomic<qint64> framesOut_{0};
};
