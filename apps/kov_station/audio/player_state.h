#pragma once
#include <QMetaType>
#include <QString>

/// What the audio player is doing with its source.
enum class ProcessingState { idle, loading, buffering, ready, completed };

/// "idle", "loading", "buffering", "ready", "completed".
QString processingStateName(ProcessingState state);

/// One state event of the audio player: ready and playing means audible playback; buffering
/// or loading a stall; idle a dropped source.
struct PlayerState {
    bool playing = false;
    ProcessingState processingState = ProcessingState::idle;

    friend bool operator==(const PlayerState&, const PlayerState&) = default;
};
Q_DECLARE_METATYPE(PlayerState)
