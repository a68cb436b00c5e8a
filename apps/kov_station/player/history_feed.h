#pragma once
#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "async/async_mutex.h"
#include "async/clock.h"
#include "history/history_query_mode.h"
#include "history/now_playing_history_entry.h"
#include "history/song_history_record.h"
#include "metadata/now_playing.h"

class SongHistoryStore;

/// The history the listener sees: the list of plays (the latest, a search, or a jump to a
/// time), the liked tracks, and every play recorded as it is heard. Owns the history store.
/// Lives on the main thread; nothing is emitted after dispose().
class HistoryFeed : public QObject {
    Q_OBJECT
public:
    /// `directory`: where the database lives; empty: the application-support directory.
    HistoryFeed(Clock& clock, std::function<QString()> directory, QObject* parent = nullptr);
    ~HistoryFeed() override;

    const QSet<QString>& likedTrackKeys() const { return likedTrackKeys_; }
    const QList<NowPlayingHistoryEntry>& entries() const { return entries_; }
    const QString& searchQuery() const { return searchQuery_; }
    HistoryQueryMode queryMode() const { return queryMode_; }
    /// The row a time or date query lands on.
    const std::optional<qsizetype>& targetIndex() const { return targetIndex_; }
    bool isLoading() const { return isLoading_; }

    /// Opens the store, reads the liked tracks and the latest plays; fails when it cannot.
    QCoro::Task<> load();
    /// Likes or unlikes `trackKey`; a store that refuses it undoes the toggle and logs it, so
    /// the heart shows what is kept.
    QCoro::Task<> toggleLike(QString trackKey);
    QCoro::Task<> setSearchQuery(QString text);
    QCoro::Task<> clear();
    /// Every stored play, newest first, with its like; the store's failure is thrown. Empty
    /// after dispose().
    QCoro::Task<QList<NowPlayingHistoryEntry>> fetchAllPlays();
    /// Records `record` as heard: a new play, or an update of the latest one when it is the
    /// same track (a cover found late, a corrected field).
    QCoro::Task<> recordPlay(NowPlaying record, std::optional<QUrl> cover, QString trackKey);

    /// Closes the store once its work is done, without waiting; emits nothing afterwards.
    void dispose();

Q_SIGNALS:
    /// The list, the query, its mode, the target row or the loading state changed.
    void historyChanged();
    void likesChanged();

private:
    QCoro::Task<> refreshList();
    NowPlayingHistoryEntry entryFromRecord(const SongHistoryRecord& record) const;

    Clock& clock_;
    std::unique_ptr<SongHistoryStore> store_;
    QSet<QString> likedTrackKeys_;
    QList<NowPlayingHistoryEntry> entries_;
    QString searchQuery_;
    HistoryQueryMode queryMode_ = HistoryQueryMode::recent;
    std::optional<qsizetype> targetIndex_;
    bool isLoading_ = false;
    qint64 refreshGeneration_ = 0;
    std::optional<qint64> lastEntryId_;
    std::optional<QString> lastTrackKey_;
    /// One update at a time, so that two refreshes seeing a new track record one play.
    // Shared: an update in flight holds the lock past the feed's end (its store outlives it).
    std::shared_ptr<AsyncMutex> updateLock_ = std::make_shared<AsyncMutex>();
    /// One like toggle at a time (shared for the same reason).
    std::shared_ptr<AsyncMutex> likeLock_ = std::make_shared<AsyncMutex>();
    bool disposed_ = false;
};
