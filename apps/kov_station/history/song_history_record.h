#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

/// One play as stored in the history.
struct SongHistoryRecord {
    qint64 id = 0;
    QString trackKey;
    QString artist;
    QString title;
    QString reportedAt;
    std::optional<QString> coverArtUrl;
    QString playedDate;
    qint64 playedAt = 0;  // milliseconds since the Unix epoch
    bool liked = false;

    /// Builds a record from a row addressed by column name. A required column that is
    /// missing, NULL or of another type throws SongHistoryStoreError.
    static SongHistoryRecord fromRow(const QVariantMap& row);

    bool operator==(const SongHistoryRecord&) const = default;
};

/// "2024-03-05 05.03.2024" for a play on 5 March 2024, local time: both forms of the day, so a
/// text search for either finds the play.
QString playedDateSearchString(qint64 playedAtMs);
