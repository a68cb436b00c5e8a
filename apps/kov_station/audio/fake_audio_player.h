#pragma once
#include <QPointer>
#include <QStringList>
#include <functional>

#include "audio/audio_player.h"
#include "audio/audio_source.h"

/// A player for model tests: records every call and does only what the test scripts.
///
///     FakeAudioPlayer player;
///     player.setLoadHandler([](AudioSource*) -> QCoro::Task<> { throw AudioPlayerError("x"); });
///     ... model.play() ...
///     QCOMPARE(player.calls(), QStringList({"stop", "setAudioSource", ...}));
///     player.emitState({true, ProcessingState::ready});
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
    /// Runs inside play() and stop(). Default: complete at once.
    void setPlayHandler(Handler handler) { playHandler_ = std::move(handler); }
    void setStopHandler(Handler handler) { stopHandler_ = std::move(handler); }

    /// Sets the state and emits stateChanged.
    void emitState(PlayerState state);
    void emitPlaybackError(const QString& message);

    /// "setVolume 0.5", "setAudioSource", "play", "stop", "dispose", in call order.
    QStringList calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    AudioSource* source() const { return source_; }
    bool isDisposed() const { return disposed_; }

private:
    PlayerState state_;
    double volume_ = 1.0;
    QPointer<AudioSource> source_;
    QStringList calls_;
    Handler loadHandler_;
    Handler playHandler_;
    Handler stopHandler_;
    bool disposed_ = false;
};
