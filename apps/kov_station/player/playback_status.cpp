/*
 * Gives each playback status a fixed text name and tells which statuses count as wanting sound.
 */
#include "player/playback_status.h"

QString playbackStatusName(PlaybackStatus status) {
    switch (status) {
        case PlaybackStatus::idle:
            return QStringLiteral("idle");
        case PlaybackStatus::connecting:
            return QStringLiteral("connecting");
        case PlaybackStatus::playing:
            return QStringLiteral("playing");
        case PlaybackStatus::buffering:
            return QStringLiteral("buffering");
        case PlaybackStatus::reconnecting:
            return QStringLiteral("reconnecting");
        case PlaybackStatus::waitingForNetwork:
            return QStringLiteral("waitingForNetwork");
        case PlaybackStatus::paused:
            return QStringLiteral("paused");
    }
    // Without a default case a compiler can warn about an unhandled enumerator; only a value
    // outside the enumeration gets here, and it reads as idle.
    return QStringLiteral("idle");
}

bool wantsSound(PlaybackStatus status) {
    // A first connection attempt (connecting) does not count, nor do idle and paused.
    return status == PlaybackStatus::playing || status == PlaybackStatus::buffering ||
           status == PlaybackStatus::reconnecting || status == PlaybackStatus::waitingForNetwork;
}
