#pragma once
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>

#include "audio/player_state.h"

class AudioSource;

/// The audio player the model drives. Lives on the main thread; every signal is emitted there.
///
/// A player is created with volume 1, idle and not playing. setAudioSource() loads a source
/// (its first reads, the stream's format) and fails with AudioPlayerError when that cannot be
/// done; setting the same source again makes the player read it anew through new requests.
/// play() starts or resumes output and completes once playing was requested. stop() stops
/// output and releases the source: no read of it is made or kept open afterwards.
class AudioPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual PlayerState state() const = 0;
    virtual double volume() const = 0;
    /// Clamped to 0..1.
    virtual void setVolume(double volume) = 0;
    virtual QCoro::Task<> setAudioSource(AudioSource* source) = 0;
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
