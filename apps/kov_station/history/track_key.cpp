#include "history/track_key.h"

#include "metadata/now_playing.h"

QString reportedTrackKey(const NowPlaying& nowPlaying) {
    return nowPlaying.artist() + QChar(0) + nowPlaying.title();
}

QString normalizedTrackKey(const NowPlaying& nowPlaying) {
    return nowPlaying.artist().trimmed().toLower() + QChar(0) +
           nowPlaying.title().trimmed().toLower();
}

QString normalizedTrackKey(const QString& trackKey) {
    return trackKey.trimmed().toLower();
}
