#pragma once
#include <QPointer>
#include <QStringList>
#include <functional>

#include "audio/audio_player.h"
#include "audio/audio_source.h"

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
    /// The end of the data was played out: {playing, completed}.
    void endOfData() { emitState({state_.playing, ProcessingState::completed}); }
    /// A decoder or input failure: playbackError, then the source is released and
    /// {playing, idle} follows.
    void emitPlaybackError(const QString& message);

    /// "setVolume 0.5", "setAudioSource", "play", "stop", "dispose", in call order.
    QStringList calls() const { return calls_; }
    /// Forgets the calls and gives their memory back.
    void clearCalls() { calls_ = QStringList(); }
    AudioSource* source() const { return source_; }
    bool isDisposed() const { return disposed_; }

private:
    void change(PlayerState next);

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
};
