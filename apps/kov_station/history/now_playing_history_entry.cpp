/*
 * Builds an entry by moving its by-value arguments into the fields, and derives changed copies
 * from it without touching the original.
 */
#include "history/now_playing_history_entry.h"

#include <utility>

NowPlayingHistoryEntry::NowPlayingHistoryEntry(qint64 id, QString trackKey, NowPlaying nowPlaying,
                                               std::optional<QUrl> coverUri, QString reportedAt,
                                               QString playedDate, bool liked, qint64 playedAt)
    : id_(id),
      trackKey_(std::move(trackKey)),
      nowPlaying_(std::move(nowPlaying)),
      coverUri_(std::move(coverUri)),
      reportedAt_(std::move(reportedAt)),
      playedDate_(std::move(playedDate)),
      liked_(liked),
      playedAt_(playedAt) {}

NowPlayingHistoryEntry NowPlayingHistoryEntry::copyWith(const std::optional<QUrl>& coverUri,
                                                        NowPlaying nowPlaying, QString playedDate,
                                                        QString reportedAt) const {
    // A copy can replace the cover but not remove it, since none means keep. The other arguments
    // have no such fallback: an empty reportedAt or playedDate overwrites the old text.
    return NowPlayingHistoryEntry(id_, trackKey_, std::move(nowPlaying),
                                  coverUri ? coverUri : coverUri_, std::move(reportedAt),
                                  std::move(playedDate), liked_, playedAt_);
}
