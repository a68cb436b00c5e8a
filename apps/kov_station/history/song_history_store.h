#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "async/worker_thread.h"
#include "history/history_database.h"
#include "history/history_play.h"
#include "history/song_history_record.h"

/// The listener's song history: <app-support>/kov_station/history.db, opened lazily by the
/// first operation. All SQLite work runs on one database thread, one call at a time, in call
/// order; the main thread never waits for the disk. Failures arrive as SongHistoryStoreError
/// at the awaiting caller; nothing is cached after a failed open, so the next call retries.
class SongHistoryStore final : public QObject {
    Q_OBJECT
public:
    using DirectoryProvider = std::function<QString()>;

    /// `supportDirectory` names the application-support directory; by default
    /// QStandardPaths' AppDataLocation. Nothing is read or written until the first operation.
    explicit SongHistoryStore(DirectoryProvider supportDirectory = {}, QObject* parent = nullptr);
    ~SongHistoryStore() override;

    /// The database file's path, without creating anything.
    QCoro::Task<QString> resolveDatabasePath();
    /// Closes the connection; a later operation opens the file again.
    QCoro::Task<> close();

    QCoro::Task<qint64> recordPlay(HistoryPlay play);
    QCoro::Task<> updatePlay(qint64 id, HistoryPlay play);
    QCoro::Task<QList<SongHistoryRecord>> fetchRecent(qint64 limit);
    /// Every play, newest first (for an export).
    QCoro::Task<QList<SongHistoryRecord>> fetchAll();
    /// Newest first, at most 100; an empty query lists fetchRecent(100). A later call makes
    /// this one stale: it then throws SongHistorySearchSuperseded, without waiting to finish, so
    /// typing never queues behind searches nobody will see.
    QCoro::Task<QList<SongHistoryRecord>> search(QString text);
    QCoro::Task<QSet<QString>> fetchLikedTrackKeys();
    QCoro::Task<> setLiked(QString trackKey, bool liked);
    QCoro::Task<> clearHistory();

    /// Every typed word becomes a quoted prefix phrase, all of them required:
    /// `  kult "ar  ` gives `"kult"* AND "ar"*`. A repeated word counts once, and words past the
    /// first maxSearchWords are left out. Empty when nothing is left.
    static QString buildFtsQuery(const QString& text);

    static constexpr qint64 searchLimit = 100;
    /// More than any title and artist together; SQLite's work grows with the square of the
    /// phrase count, and a pasted page would hold the database thread for seconds.
    static constexpr qsizetype maxSearchWords = 32;

private:
    QString databasePath();
    /// On the database thread, after a write: queue a checkpoint when the log is long.
    void checkpointSoon();
    /// On the database thread, after a play was written: queue a step of the index's merging,
    /// and a checkpoint when due.
    void tidyAfterWrite();
    /// Runs `job` on the database thread with the connection open.
    template <typename F>
    auto withDatabase(F job) -> QCoro::Task<std::invoke_result_t<F&, HistoryDatabase&>>;

    DirectoryProvider supportDirectory_;
    std::optional<QString> databasePath_;
    // The newest search's number; read on the database thread by the searches it outdates.
    std::shared_ptr<std::atomic<quint64>> latestSearch_ = std::make_shared<std::atomic<quint64>>(0);
    HistoryDatabase database_;          // touched only on worker_'s thread
    HistoryCheckpointer checkpointer_;  // touched only on checkpointWorker_'s thread
    WorkerThread checkpointWorker_;
    WorkerThread worker_;  // declared last: joins its thread before the connections go
};
