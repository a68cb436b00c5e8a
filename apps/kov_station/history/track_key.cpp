#include "history/track_key.h"

#include "metadata/now_playing.h"
#include "text/remote_text.h"

QString reportedTrackKey(const NowPlaying& nowPlaying) {
    return nowPlaying.artist() + QChar(0) + nowPlaying.title();
}

QString normalizedTrackKey(const NowPlaying& nowPlaying) {
    return normalizedTrackKey(reportedTrackKey(nowPlaying));
}

QString normalizedTrackKey(const QString& trackKey) {
    // Each part trimmed on its own, with the same white space as the now-playing record: a
    // kept key and a fresh report of the same track must always normalize alike.
    QString normalized;
    normalized.reserve(trackKey.size());
    qsizetype start = 0;
    while (true) {
        const qsizetype end = trackKey.indexOf(QChar(0), start);
        normalized +=
            trimWhiteSpace(QStringView(trackKey).mid(start, end < 0 ? -1 : end - start)).toLower();
        if (end < 0) {
            return normalized;
        }
        normalized += QChar(0);
        start = end + 1;
    }
}
