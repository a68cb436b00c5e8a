#pragma once
// Plays and rows for the suites that read the history through the player's parts.
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "history/history_play.h"
#include "history/now_playing_history_entry.h"
#include "history/song_history_record.h"
#include "history/song_history_store.h"
#include "station_answers.h"
#include "wait_for.h"

namespace history_rows {

/// A play as the store keeps it, at `at`.
inline HistoryPlay stored(const QString& artist, const QString& title, const QDateTime& at,
                          const QString& reportedAt = QStringLiteral("12:00")) {
    const qint64 ms = at.toMSecsSinceEpoch();
    return HistoryPlay{.trackKey = station::key(artist, title),
                       .artist = artist,
                       .title = title,
                       .reportedAt = reportedAt,
                       .coverArtUrl = std::nullopt,
                       .playedDate = playedDateSearchString(ms),
                       .playedAt = ms};
}

/// Each harness gets its own day: the music-database request spacing is shared by the process
/// and keeps the turns of the harnesses before it, on their clocks.
inline QDateTime freshStart() {
    static int day = 0;
    return QDateTime(QDate(2026, 3, 1), QTime(12, 0)).addDays(++day);
}

/// A track key as SQLite's hex() shows it: the stored text holds a NUL, which its other text
/// functions stop at.
inline QString hex(const QString& trackKey) {
    return QString::fromLatin1(trackKey.toUtf8().toHex().toUpper());
}

inline QList<qint64> ids(const QList<NowPlayingHistoryEntry>& entries) {
    QList<qint64> result;
    for (const NowPlayingHistoryEntry& entry : entries) {
        result << entry.id();
    }
    return result;
}

inline QList<qint64> ids(const QStringList& column) {
    QList<qint64> result;
    for (const QString& value : column) {
        result << value.toLongLong();
    }
    return result;
}

/// Preloads the history before the part under test opens it; gets the store and the start.
using Preload = std::function<void(SongHistoryStore&, const QDateTime&)>;

/// Readies the history file at `path` before it is opened: a plain file in its place when
/// `historyIsAFile`, then `preload`'s plays. False when that could not be done.
inline bool prepareHistory(const QString& path, const Preload& preload, const QDateTime& start,
                           bool historyIsAFile) {
    bool ready = true;
    if (historyIsAFile) {
        QFile file(path);
        ready = file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    }
    if (preload) {
        SongHistoryStore store([path] { return path; });
        try {
            preload(store, start);
            awaitBlocking(store.close());
        } catch (...) {
            ready = false;
        }
    }
    return ready;
}

}  // namespace history_rows
