#pragma once
#include <QString>

/// What the listener sees of playback; the title bar turns it into text.
enum class PlaybackStatus { idle, connecting, playing, buffering, reconnecting };

/// "idle", "connecting", "playing", "buffering", "reconnecting".
QString playbackStatusName(PlaybackStatus status);

/// The listener asked for sound and the model is giving it or getting it back: playing,
/// buffering, or reconnecting after a failure. Play/pause controls pause in these states.
bool wantsSound(PlaybackStatus status);
