#pragma once
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>

#include "audio/player_state.h"

class AudioSource;

/// The audio player the model drives. Lives on the main thread; every signal is emitted there.
///
/// The contract every implementation keeps (tests/audio/tst_audio_player_contract runs the same
/// table against the FFmpeg player and the fake):
///
/// - A new player is {not playing, idle} with volume 1 and emits nothing until used.
/// - State events are emitted only when the state changes; each carries the whole state.
/// - setAudioSource(s): ends the previous source without an event of its own, then emits
///   {playing, loading} inside the call (when that is a change). Its outcome may be known
///   inside the call or after it (the FFmpeg player's always comes later, after a turn of the
///   event loop; the fake's when its load handler completes): callers handle both. On success
///   the player
///   stays loading until audio is buffered, then emits {playing, ready}; a source set again
///   is read anew through new requests. On failure it emits {playing, idle} first, then the
///   task fails with AudioPlayerError. A stop(), dispose() or another setAudioSource() while a
///   load is pending makes that load fail with AudioPlayerError ("load cancelled: ...") and
///   emits nothing for it. A null source or a disposed player fails at once, without events.
/// - play(): sets the playing flag and emits {true, <processing>} inside the call when that is
///   a change (without a source that is {true, idle}). Never fails.
/// - stop(): clears the playing flag, releases the source (no read of it is made or kept
///   open afterwards) and emits {false, idle} inside the call when that is a change, so a
///   caller sees its own stop as an idle event. Never fails.
/// - dispose(): releases everything, emits nothing inside the call or afterwards, and makes
///   later calls do nothing (setAudioSource fails). Safe to call twice.
/// - queueAudioSource(next): plays `next` once the current source's data has ended or its
///   input failed (that failure is then no playback error), the output running on, so the
///   listener hears no gap; emits nothing for the switch while audio keeps coming. With nothing
///   left to follow (no source, or a source whose data was played out) it is
///   setAudioSource(next). Completes once `next` is loaded; a stop(), dispose(), another
///   setAudioSource() or queueAudioSource() cancels it ("load cancelled: ..."). A queued source
///   that fails to load fails the task; what the player holds then plays out, and it completes.
/// - A playing player whose output gets no decoded audio for the stall time (5 s) once its
///   source has opened emits playbackError("no audio for 5s"), then releases the source and
///   emits {playing, idle}.
/// - Later, from the data: {playing, buffering} when the output ran dry before the end of the
///   data, {playing, ready} again once refilled; {playing, completed} once the end of the data
///   was played out; a decoder or input failure emits playbackError(message) first, then
///   releases the source and emits {playing, idle}.
class AudioPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual PlayerState state() const = 0;
    virtual double volume() const = 0;
    /// Clamped to 0..1.
    virtual void setVolume(double volume) = 0;
    virtual QCoro::Task<> setAudioSource(AudioSource* source) = 0;
    /// Plays `next` after the current source's data (see the contract above).
    virtual QCoro::Task<> queueAudioSource(AudioSource* next) = 0;
    virtual QCoro::Task<> play() = 0;
    virtual QCoro::Task<> stop() = 0;
    /// Releases everything; the player emits nothing afterwards. Safe to call twice.
    virtual void dispose() = 0;

Q_SIGNALS:
    /// Each change of the playing flag or the processing state.
    void stateChanged(PlayerState state);
    /// A failure during playback (decoder, input): the model treats it as a playback failure.
    void playbackError(const QString& message);
};
