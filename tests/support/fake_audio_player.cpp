/*
 * Plays no audio: control calls are logged, may wait on a handler the test supplied, and then set
 * a state through change(), the one place that emits stateChanged. A load that succeeds stays in
 * loading until the test reports buffered audio with emitState(). Overlapping calls are sorted out
 * by loadGeneration_, which a suspended load compares on waking, with lastCancel_ as the reason it
 * reports. A queued source waits on its own gate until endOfData() or emitPlaybackError() switches
 * to it, or a new source, stop() or dispose() cancels it.
 */
#include "fake_audio_player.h"

#include <QPointer>
#include <algorithm>

#include "audio/audio_player_error.h"

FakeAudioPlayer::FakeAudioPlayer(QObject* parent) : AudioPlayer(parent) {}

void FakeAudioPlayer::setVolume(double volume) {
    // The log gets the clamped value, so setVolume(1.5) is recorded as "setVolume 1".
    volume_ = std::clamp(volume, 0.0, 1.0);
    calls_.append(QStringLiteral("setVolume %1").arg(volume_));
}

QCoro::Task<> FakeAudioPlayer::setAudioSource(AudioSource* source) {
    calls_.append(QStringLiteral("setAudioSource"));
    if (disposed_) {
        throw AudioPlayerError(QStringLiteral("the audio player was disposed"));
    }
    if (!source) {
        throw AudioPlayerError(QStringLiteral("no audio source"));
    }
    // The player can be destroyed while the handler is suspended, so no member may be read
    // afterwards until this pointer has been checked.
    QPointer<FakeAudioPlayer> self(this);
    cancelQueued(QStringLiteral("another source was set"));
    // Taken before loading is announced, so a slot that starts another load already outdates this
    // one. With loads 1 and 2 overlapping, the first wakes to find 2 and throws.
    const quint64 generation = ++loadGeneration_;
    lastCancel_ = QStringLiteral("another source was set");
    source_ = source;
    change({state_.playing, ProcessingState::loading});
    std::exception_ptr failure;
    if (loadHandler_) {
        // A copy: the handler may be replaced while this load waits.
        const Handler handler = loadHandler_;
        try {
            co_await handler(source);
        } catch (...) {
            // Held back so that the check for an outdated load comes first: a cancelled load
            // reports its cancellation, not the handler's own error.
            failure = std::current_exception();
        }
    }
    if (!self || loadGeneration_ != generation) {
        // Ended by stop(), dispose() or a newer source, which made their own events.
        throw AudioPlayerError(QStringLiteral("load cancelled: ") +
                               (self ? lastCancel_ : QStringLiteral("the player is gone")));
    }
    if (failure) {
        source_ = nullptr;
        ++loadGeneration_;
        change({state_.playing, ProcessingState::idle});
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> FakeAudioPlayer::queueAudioSource(AudioSource* next) {
    calls_.append(QStringLiteral("queueAudioSource"));
    if (disposed_) {
        throw AudioPlayerError(QStringLiteral("the audio player was disposed"));
    }
    if (!next) {
        throw AudioPlayerError(QStringLiteral("no audio source"));
    }
    // With nothing left to follow, this is an ordinary load, and the log shows both
    // queueAudioSource and setAudioSource.
    if (!source_ || state_.processingState == ProcessingState::completed ||
        state_.processingState == ProcessingState::idle) {
        co_await setAudioSource(next);
        co_return;
    }
    QPointer<FakeAudioPlayer> self(this);
    cancelQueued(QStringLiteral("another source was queued"));
    // The local copy keeps the gate alive while this coroutine waits on it, as switching and
    // cancelling both clear the member.
    const auto gate = std::make_shared<LoadGate>();
    queued_ = next;
    queuedGate_ = gate;
    co_await *gate;  // the switch, or the cancellation's failure
    if (!self) {
        throw AudioPlayerError(QStringLiteral("load cancelled: the player is gone"));
    }
    if (loadHandler_) {
        const Handler handler = loadHandler_;
        std::exception_ptr failure;
        try {
            co_await handler(next);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // What was held plays out; the end comes after the caller heard of the failure.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    change({state_.playing, ProcessingState::completed});
                },
                Qt::QueuedConnection);
            std::rethrow_exception(failure);
        }
    }
}

bool FakeAudioPlayer::switchToQueued() {
    if (!queuedGate_) {
        return false;
    }
    source_ = std::exchange(queued_, nullptr);
    // The members are emptied before the release, so a waiter that resumes finds its source
    // current and the queue free. No state event is emitted.
    std::exchange(queuedGate_, nullptr)->release();
    return true;
}

void FakeAudioPlayer::cancelQueued(const QString& why) {
    queued_ = nullptr;
    if (const std::shared_ptr<LoadGate> gate = std::exchange(queuedGate_, nullptr)) {
        gate->release(QStringLiteral("load cancelled: ") + why);
    }
}

void FakeAudioPlayer::endOfData() {
    if (!switchToQueued()) {
        emitState({state_.playing, ProcessingState::completed});
    }
}

QCoro::Task<> FakeAudioPlayer::play() {
    calls_.append(QStringLiteral("play"));
    if (disposed_) {
        co_return;
    }
    QPointer<FakeAudioPlayer> self(this);
    if (playHandler_) {
        co_await playHandler_(source_);
        if (!self || disposed_) {
            co_return;
        }
    }
    // Playing alone never means ready: after a load this gives {true, loading}, and without a
    // source {true, idle}.
    change({true, source_ ? state_.processingState : ProcessingState::idle});
}

QCoro::Task<> FakeAudioPlayer::stop() {
    calls_.append(QStringLiteral("stop"));
    if (disposed_) {
        co_return;
    }
    QPointer<FakeAudioPlayer> self(this);
    if (stopHandler_) {
        co_await stopHandler_(source_);
        if (!self || disposed_) {
            co_return;
        }
    }
    source_ = nullptr;
    // A load still waiting in its handler now fails with "load cancelled: stopped".
    ++loadGeneration_;
    lastCancel_ = QStringLiteral("stopped");
    cancelQueued(lastCancel_);
    change({false, ProcessingState::idle});
}

void FakeAudioPlayer::dispose() {
    calls_.append(QStringLiteral("dispose"));
    if (disposed_) {
        return;
    }
    disposed_ = true;
    source_ = nullptr;
    ++loadGeneration_;
    lastCancel_ = QStringLiteral("the audio player was disposed");
    cancelQueued(lastCancel_);
    // Assigned directly, since disposal must stay silent and change() ignores a disposed player.
    state_ = PlayerState{};
}

void FakeAudioPlayer::emitState(PlayerState state) {
    change(state);
}

void FakeAudioPlayer::emitPlaybackError(const QString& message) {
    if (disposed_ || switchToQueued()) {
        return;
    }
    // Emitted while the source is still set, so slots can look at what failed; idle follows.
    Q_EMIT playbackError(message);
    source_ = nullptr;
    ++loadGeneration_;
    lastCancel_ = message;
    change({state_.playing, ProcessingState::idle});
}

void FakeAudioPlayer::change(PlayerState next) {
    if (disposed_ || next == state_) {
        return;
    }
    // Stored before the signal, so a slot that calls state() sees the new value. Repeated states
    // emit nothing.
    state_ = next;
    Q_EMIT stateChanged(next);
}
