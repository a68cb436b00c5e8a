#pragma once
#include <QString>

/// What the listener sees of playback; the title bar turns it into text.
enum class PlaybackStatus { idle, connecting, playing, buffering, reconnecting };

/// "idle", "connecting", "playing", "buffering", "reconnecting".
QString playbackStatusName(PlaybackStatus status);
