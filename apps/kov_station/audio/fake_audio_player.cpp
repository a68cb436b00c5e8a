#include "audio/fake_audio_player.h"

#include <algorithm>

FakeAudioPlayer::FakeAudioPlayer(QObject* parent) : AudioPlayer(parent) {}

void FakeAudioPlayer::setVolume(double volume) {
    volume_ = std::clamp(volume, 0.0, 1.0);
    calls_.append(QStringLiteral("setVolume %1").arg(volume_));
}

QCoro::Task<> FakeAudioPlayer::setAudioSource(AudioSource* source) {
    calls_.append(QStringLiteral("setAudioSource"));
    source_ = source;
    if (loadHandler_) {
        co_await loadHandler_(source);
    }
}

QCoro::Task<> FakeAudioPlayer::play() {
    calls_.append(QStringLiteral("play"));
    if (playHandler_) {
        co_await playHandler_(source_);
    }
}

QCoro::Task<> FakeAudioPlayer::stop() {
    calls_.append(QStringLiteral("stop"));
    if (stopHandler_) {
        co_await stopHandler_(source_);
    }
    source_ = nullptr;
}

void FakeAudioPlayer::dispose() {
    calls_.append(QStringLiteral("dispose"));
    disposed_ = true;
    source_ = nullptr;
}

void FakeAudioPlayer::emitState(PlayerState state) {
    state_ = state;
    Q_EMIT stateChanged(state);
}

void FakeAudioPlayer::emitPlaybackError(const QString& message) {
    Q_EMIT playbackError(message);
}
