#pragma once

#include <QString>
#include <QUrl>
#include <optional>

#include "metadata/now_playing.h"

/// One play as the model holds it. Immutable: a change replaces the entry.
class NowPlayingHistoryEntry {
public:
    NowPlayingHistoryEntry(qint64 id, QString trackKey, NowPlaying nowPlaying,
                           std::optional<QUrl> coverUri, QString reportedAt, QString playedDate,
                           bool liked, qint64 playedAt);

    qint64 id() const { return id_; }
    /// The reported key (see track_key.h).
    const QString& trackKey() const { return trackKey_; }
    const NowPlaying& nowPlaying() const { return nowPlaying_; }
    const std::optional<QUrl>& coverUri() const { return coverUri_; }
    const QString& reportedAt() const { return reportedAt_; }
    const QString& playedDate() const { return playedDate_; }
    bool liked() const { return liked_; }
    /// Milliseconds since the Unix epoch.
    qint64 playedAt() const { return playedAt_; }

    /// The same play (id, key, like, playedAt) with new content; no cover keeps this one's.
    NowPlayingHistoryEntry copyWith(const std::optional<QUrl>& coverUri, NowPlaying nowPlaying,
                                    QString playedDate, QString reportedAt) const;

    friend bool operator==(const NowPlayingHistoryEntry&, const NowPlayingHistoryEntry&) = default;

private:
    qint64 id_;
    QString trackKey_;
    NowPlaying nowPlaying_;
    std::optional<QUrl> coverUri_;
    QString reportedAt_;
    QString playedDate_;
    bool liked_;
    qint64 playedAt_;
};
