#pragma once
#include <QString>

/// What the listener sees of playback; the title bar turns it into text. waitingForNetwork: a
/// connection failed while the machine had no network; it reconnects when the network is back.
/// paused: the listener paused with "Pause keeps the last minute" on; the sound is off while the
/// download goes on, and play resumes at the paused moment.
enum class PlaybackStatus {
    idle,
    connecting,
    playing,
    buffering,
    reconnecting,
    waitingForNetwork,
    paused
};

/// "idle", "connecting", "playing", "buffering", "reconnecting", "waitingForNetwork", "paused".
QString playbackStatusName(PlaybackStatus status);

/// The listener asked for sound and the model is giving it or getting it back: playing,
/// buffering, reconnecting after a failure or waiting for the network to come back. Play/pause
/// controls pause in these states.
bool wantsSound(PlaybackStatus status);
