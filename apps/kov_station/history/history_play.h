#pragma once

#include <QString>
#include <optional>

/// The values written for one play.
struct HistoryPlay {
    QString trackKey;
    QString artist;
    QString title;
    QString reportedAt;
    std::optional<QString> coverArtUrl;
    QString playedDate;  // playedDateSearchString(playedAt)
    qint64 playedAt = 0;
};
