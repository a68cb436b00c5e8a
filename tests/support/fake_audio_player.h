#pragma once
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

#include "audio/audio_player.h"
#include "audio/audio_source.h"
#include "load_gate.h"

/// A player for model tests. It keeps the AudioPlayer contract (its own events inside
/// setAudioSource, play and stop; nothing from dispose), records every call, and leaves what
/// the data would cause to the test.
///
///     FakeAudioPlayer player;
///     player.setLoadHandler([](AudioSource*) -> QCoro::Task<> { throw AudioPlayerError("x"); });
///     ... model.play() ...
///     QCOMPARE(player.calls(), QStringList({"stop", "setAudioSource", ...}));
///     player.emitState({true, ProcessingState::ready});  // audio buffered
class FakeAudioPlayer : public AudioPlayer {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<>(AudioSource*)>;

    explicit FakeAudioPlayer(QObject* parent = nullptr);

    PlayerState state() const override { return state_; }
    double volume() const override { return volume_; }
    void setVolume(double volume) override;
    QCoro::Task<> setAudioSource(AudioSource* source) override;
    QCoro::Task<> queueAudioSource(AudioSource* next) override;
    QCoro::Task<> play() override;
    QCoro::Task<> stop() override;
    void dispose() override;

    /// Runs inside setAudioSource(); its failure is the load failure. Default: succeed at once.
    void setLoadHandler(Handler handler) { loadHandler_ = std::move(handler); }
    /// Runs inside play() and stop(), before their own events. Default: complete at once.
    void setPlayHandler(Handler handler) { playHandler_ = std::move(handler); }
    void setStopHandler(Handler handler) { stopHandler_ = std::move(handler); }

    /// What the data would cause, as the test scripts it: sets the processing state (keeping
    /// the playing flag unless `state` names another) and emits it when it changed.
    void emitState(PlayerState state);
    /// Audio buffered: {playing, ready}.
    void bufferAudio() { emitState({state_.playing, ProcessingState::ready}); }
    /// The end of the data: the queued source takes over when there is one, else
    /// {playing, completed} once it was played out.
    void endOfData();
    /// A decoder or input failure: the queued source takes over when there is one; else
    /// playbackError, then the source is released and {playing, idle} follows.
    void emitPlaybackError(const QString& message);
    /// The source queued to follow the current one, if any.
    AudioSource* queuedSource() const { return queued_; }

    /// "setVolume 0.5", "setAudioSource", "play", "stop", "dispose", in call order.
    QStringList calls() const { return calls_; }
    /// Forgets the calls and gives their memory back.
    void clearCalls() { calls_ = QStringList(); }
    AudioSource* source() const { return source_; }
    bool isDisposed() const { return disposed_; }

private:
    void change(PlayerState next);
    /// The queued source becomes the current one; false when none was queued.
    bool switchToQueued();
    void cancelQueued(const QString& why);

    PlayerState state_;
    double volume_ = 1.0;
    QPointer<AudioSource> source_;
    QStringList calls_;
    Handler loadHandler_;
    Handler playHandler_;
    Handler stopHandler_;
    bool disposed_ = false;
    /// Bumped by whatever ends a load in flight (stop, dispose, another source).
    quint64 loadGeneration_ = 0;
    QString lastCancel_;
    QPointer<AudioSource> queued_;
    std::shared_ptr<LoadGate> queuedGate_;
};
