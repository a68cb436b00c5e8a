#pragma once
// Load, play and stop handlers for FakeAudioPlayer.
#include <qcoro/qcorotask.h>
#include <QString>
#include <memory>
#include <optional>

#include "audio/audio_player_error.h"
#include "audio/audio_source.h"
#include "fake_audio_player.h"
#include "load_gate.h"

namespace handlers {

inline QCoro::Task<> passThrough() {
    co_return;
}

inline QCoro::Task<> refuse(QString why) {
    co_await passThrough();
    throw AudioPlayerError(why);
}

inline QCoro::Task<> through(LoadGate& gate) {
    co_await gate;
}

/// Opens the source's download as the real player's first read does; the stream is left to
/// the source, which ends it.
inline QCoro::Task<> firstRead(AudioSource* source) {
    (void)co_await source->request(std::nullopt, std::nullopt);
}

// Plain lambdas returning free coroutines: the fake keeps its handlers as members, and a
// coroutine lambda's captures would die with a player destroyed mid-call.

/// The first call waits for `gate`; later ones pass.
inline FakeAudioPlayer::Handler firstCallWaitsFor(LoadGate& gate) {
    return [&gate, count = std::make_shared<int>(0)](AudioSource*) {
        return ++*count == 1 ? through(gate) : passThrough();
    };
}

/// Every load reads the source, so that its download runs.
inline FakeAudioPlayer::Handler readsTheSource() {
    return [](AudioSource* source) { return firstRead(source); };
}

inline FakeAudioPlayer::Handler alwaysRefuse(QString why) {
    return [why](AudioSource*) { return refuse(why); };
}

inline FakeAudioPlayer::Handler refuseFirst(QString why) {
    return [why, count = std::make_shared<int>(0)](AudioSource*) {
        return ++*count == 1 ? refuse(why) : passThrough();
    };
}

}  // namespace handlers
