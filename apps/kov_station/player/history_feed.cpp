/*
 * Keeps the list of plays and the liked tracks in memory in step with the song history store.
 * refreshList() reloads the list for the typed query, while recordPlay() and toggleLike() write to
 * the store and adjust the memory copy, each behind its own lock. Since the feed may be destroyed
 * or disposed of during a co_await, the coroutines check a QPointer and disposed_ before touching
 * members again.
 */
#include "player/history_feed.h"

#include <QPointer>
#include <algorithm>

#include "async/start_detached.h"
#include "diagnostics/error_report.h"
#include "history/history_jump_query.h"
#include "history/history_play.h"
#include "history/history_query_target.h"
#include "history/song_history_store.h"
#include "history/track_key.h"
#include "text/remote_text.h"

namespace {

/// Plays kept in the list while no search is typed.
constexpr qsizetype liveListLength = 30;

}  // namespace

HistoryFeed::HistoryFeed(Clock& clock, std::function<QString()> directory, QObject* parent)
    : QObject(parent),
      clock_(clock),
      store_(std::make_unique<SongHistoryStore>(std::move(directory))) {}

HistoryFeed::~HistoryFeed() {
    dispose();
}

QCoro::Task<> HistoryFeed::load() {
    QPointer<HistoryFeed> self(this);
    if (disposed_) {
        co_return;
    }
    const QString path = co_await store_->resolveDatabasePath();
    if (!self || disposed_) {
        co_return;
    }
    qInfo().noquote() << "[history] database path: " + path;
    const QSet<QString> liked = co_await store_->fetchLikedTrackKeys();
    if (!self || disposed_) {
        co_return;
    }
    likedTrackKeys_ = liked;
    Q_EMIT likesChanged();
    co_await refreshList();
}

QCoro::Task<> HistoryFeed::refreshList() {
    QPointer<HistoryFeed> self(this);
    // The store is closed and released by dispose(); a search typed while quitting ends here.
    if (disposed_) {
        co_return;
    }
    // Refreshes may overlap, one for each change of the search text. Only the newest may fill the
    // list: if refresh 1 answers after refresh 2 has started, its number no longer matches and its
    // records are discarded.
    const qint64 generation = ++refreshGeneration_;
    const QString query = trimWhiteSpace(searchQuery_);
    const std::optional<HistoryQueryTarget> target = parseHistoryJumpQuery(query, clock_.now());
    if (!target) {
        queryMode_ = query.isEmpty() ? HistoryQueryMode::recent : HistoryQueryMode::text;
    } else {
        queryMode_ = historyQueryModeFor(target->kind);
    }
    // A copy, because another refresh may change queryMode_ while this one waits for the store.
    const HistoryQueryMode mode = queryMode_;
    isLoading_ = true;
    targetIndex_.reset();
    // Announced before the fetch, so that the loading state shows; the old entries stay until the
    // new ones arrive.
    Q_EMIT historyChanged();

    QList<SongHistoryRecord> records;
    std::exception_ptr failure;
    try {
        switch (mode) {
            case HistoryQueryMode::recent:
                records = co_await store_->fetchRecent(100);
                break;
            case HistoryQueryMode::text:
                records = co_await store_->search(query);
                break;
            case HistoryQueryMode::time:
            case HistoryQueryMode::date:
                // A jump to a time or date does not filter: it loads recent plays and marks the
                // matching one through targetIndex_.
                records = co_await store_->fetchRecent(300);
                break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before the failure is looked at, so an error from an outdated refresh is dropped and
    // cannot end the loading state of the newer one.
    if (!self || disposed_ || refreshGeneration_ != generation) {
        co_return;
    }
    if (failure) {
        // The list stays as it was; the spinner must not stay on for good.
        isLoading_ = false;
        Q_EMIT historyChanged();
        std::rethrow_exception(failure);
    }
    entries_.clear();
    for (const SongHistoryRecord& record : records) {
        entries_.append(entryFromRecord(record));
    }
    if (target) {
        // The index is found in the records but also fits entries_, which was built from them one
        // for one in the same order.
        targetIndex_ = findHistoryTimeTargetIndex(records, target->targetTime, target->kind);
    }
    // Only the unfiltered list starts with the latest play. Taking the first search result instead
    // would make recordPlay() compare the next report with the wrong track.
    if (mode == HistoryQueryMode::recent && !records.isEmpty()) {
        lastEntryId_ = records.first().id;
        lastTrackKey_ = records.first().trackKey;
    }
    isLoading_ = false;
    Q_EMIT historyChanged();
}

NowPlayingHistoryEntry HistoryFeed::entryFromRecord(const SongHistoryRecord& record) const {
    std::optional<QUrl> cover;
    if (record.coverArtUrl) {
        // Tolerant: plays stored before addresses were kept encoded hold spaces and letters
        // beyond ASCII as they are.
        const QUrl url(*record.coverArtUrl, QUrl::TolerantMode);
        // An address that cannot be used costs the entry its cover, not its place in the list.
        if (url.isValid() && !url.isEmpty()) {
            cover = url;
        }
    }
    return NowPlayingHistoryEntry(
        record.id, record.trackKey, NowPlaying(record.title, record.artist, record.reportedAt, {}),
        cover, record.reportedAt, record.playedDate, record.liked, record.playedAt);
}

// Flips the like for one track. A refusal by the store is undone and logged here rather than
// thrown. The key is taken by value, so that it outlives the caller's string while the coroutine
// is suspended.
QCoro::Task<> HistoryFeed::toggleLike(QString key) {
    QPointer<HistoryFeed> self(this);
    if (disposed_ || key.isEmpty()) {
        co_return;
    }
    // One toggle at a time, each from what the store last accepted: undoing a refused one
    // then puts back exactly what the store holds. Held through its own reference, as the
    // feed may be gone when the store answers.
    const std::shared_ptr<AsyncMutex> lock = likeLock_;
    auto guard = co_await lock->lock();
    if (!self || disposed_) {
        co_return;
    }
    // Read only once the lock is held: of two quick toggles on an unliked track, the first likes
    // it and the second, seeing that result, unlikes it.
    const bool liked = !likedTrackKeys_.contains(key);
    if (liked) {
        likedTrackKeys_.insert(key);
    } else {
        likedTrackKeys_.remove(key);
    }
    std::exception_ptr failure;
    try {
        co_await store_->setLiked(key, liked);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || disposed_) {
        co_return;
    }
    if (failure) {
        // A heart the store refused would be gone after a restart: show what is kept.
        if (liked) {
            likedTrackKeys_.remove(key);
        } else {
            likedTrackKeys_.insert(key);
        }
        ErrorReport::fromException(failure).log(
            QStringLiteral("[history] %1 not saved, undone: track=%2 error=")
                .arg(liked ? QStringLiteral("like") : QStringLiteral("unlike"), logSafe(key)));
        Q_EMIT likesChanged();
        co_return;
    }
    // Released before the reload, so that the next toggle need not wait for the list.
    guard.unlock();
    Q_EMIT likesChanged();
    // Entries carry their own liked flag, set when they were built, so the list has to be read
    // again.
    co_await refreshList();
}

// Reads the whole history for the caller and leaves the shown list, the search and the loading
// state alone. The result is empty if the feed goes away meanwhile.
QCoro::Task<QList<NowPlayingHistoryEntry>> HistoryFeed::fetchAllPlays() {
    QPointer<HistoryFeed> self(this);
    if (disposed_) {
        co_return {};
    }
    const QList<SongHistoryRecord> records = co_await store_->fetchAll();
    QList<NowPlayingHistoryEntry> entries;
    if (!self || disposed_) {
        co_return entries;
    }
    entries.reserve(records.size());
    for (const SongHistoryRecord& record : records) {
        entries.append(entryFromRecord(record));
    }
    co_return entries;
}

QCoro::Task<> HistoryFeed::setSearchQuery(QString text) {
    searchQuery_ = text;
    co_await refreshList();
}

QCoro::Task<> HistoryFeed::clear() {
    QPointer<HistoryFeed> self(this);
    if (disposed_) {
        co_return;
    }
    // The store goes first: if it throws, the lists in memory stay as they were and the caller
    // gets the exception.
    co_await store_->clearHistory();
    if (!self || disposed_) {
        co_return;
    }
    entries_.clear();
    likedTrackKeys_.clear();
    // With the last play forgotten, the track still on air gets a new row at its next report
    // instead of an update to a deleted one.
    lastEntryId_.reset();
    lastTrackKey_.reset();
    searchQuery_.clear();
    queryMode_ = HistoryQueryMode::recent;
    targetIndex_.reset();
    isLoading_ = false;
    Q_EMIT likesChanged();
    Q_EMIT historyChanged();
}

// Takes each report of the track on air. A first report inserts a play; a repeat, such as one
// bringing the cover, updates the play already listed and keeps its original date.
QCoro::Task<> HistoryFeed::recordPlay(NowPlaying record, std::optional<QUrl> cover,
                                      QString trackKey) {
    QPointer<HistoryFeed> self(this);
    if (!record.hasTrack() || disposed_) {
        co_return;
    }
    // The lock is held through its own reference: the feed may be gone when the store answers.
    const std::shared_ptr<AsyncMutex> lock = updateLock_;
    // Reports are handled one at a time. Otherwise a second report of the same track could arrive
    // before lastTrackKey_ is set and insert the play twice.
    auto guard = co_await lock->lock();
    if (!self || disposed_) {
        co_return;
    }
    const QString normalizedKey = normalizedTrackKey(record);
    const std::optional<QString> coverText =
        cover ? std::optional<QString>(cover->toString(QUrl::FullyEncoded)) : std::nullopt;
    // Both keys are normalized before comparing, so that differences normalization removes do not
    // start a new play.
    if (lastTrackKey_ && normalizedTrackKey(*lastTrackKey_) == normalizedKey) {
        const auto entry = lastEntryId_
                               ? std::find_if(entries_.begin(), entries_.end(),
                                              [&](const NowPlayingHistoryEntry& candidate) {
                                                  return candidate.id() == *lastEntryId_;
                                              })
                               : entries_.end();
        if (entry != entries_.end()) {
            const NowPlayingHistoryEntry updated =
                entry->copyWith(cover, record, entry->playedDate(), record.reportedAt());
            *entry = updated;
            HistoryPlay play{
                trackKey,  record.artist(),      record.title(),    record.reportedAt(),
                coverText, updated.playedDate(), updated.playedAt()};
            co_await store_->updatePlay(*lastEntryId_, play);
            if (!self || disposed_) {
                co_return;
            }
        }
    } else {
        const qint64 playedAt = clock_.now().toMSecsSinceEpoch();
        const QString playedDate = playedDateSearchString(playedAt);
        HistoryPlay play{trackKey,  record.artist(), record.title(), record.reportedAt(),
                         coverText, playedDate,      playedAt};
        // The store inserts first because the entry needs its id. If it throws, the last track
        // stays unchanged and the next report tries the insert again.
        const qint64 id = co_await store_->recordPlay(play);
        if (!self || disposed_) {
            co_return;
        }
        entries_.prepend(NowPlayingHistoryEntry(id, trackKey, record, cover, record.reportedAt(),
                                                playedDate, likedTrackKeys_.contains(trackKey),
                                                playedAt));
        lastEntryId_ = id;
        lastTrackKey_ = trackKey;
        // Trims the memory list only: with 30 plays listed, a new one pushes out the oldest, which
        // stays in the store.
        if (entries_.size() > liveListLength) {
            entries_.erase(entries_.begin() + liveListLength, entries_.end());
        }
    }
    guard.unlock();
    // While a search is typed the list holds its results, so the query is run again rather than
    // leaving the new play on top whether it matches or not.
    if (!trimWhiteSpace(searchQuery_).isEmpty()) {
        co_await refreshList();
    } else {
        Q_EMIT historyChanged();
    }
}

void HistoryFeed::dispose() {
    if (disposed_) {
        return;
    }
    disposed_ = true;
    blockSignals(true);
    // Closed without waiting here; the process waits for it before it ends.
    auto close = [](std::unique_ptr<SongHistoryStore> store) -> QCoro::Task<> {
        co_await store->close();
    };
    // The coroutine's parameter owns the store, keeping it alive until close() finishes even if
    // the feed is destroyed first. From here store_ is null, which is why the other methods test
    // disposed_ before using it.
    startExitWork(close(std::move(store_)));
}
