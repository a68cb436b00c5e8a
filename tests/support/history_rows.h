#pragma once
// Plays and rows for the suites that read the history through the player's parts.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "history/history_play.h"
#include "history/now_playing_history_entry.h"
#include "history/song_history_record.h"
#include "station_answers.h"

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

}  // namespace history_rows
