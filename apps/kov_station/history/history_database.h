#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "history/history_play.h"
#include "history/song_history_record.h"

struct sqlite3;
class SqliteStatement;

/// The history database file: one SQLite connection with the schema of version 4, created or
/// upgraded on open. Synchronous; SongHistoryStore runs it on its database thread.
/// Every failure throws SongHistoryStoreError.
class HistoryDatabase {
public:
    static constexpr int schemaVersion = 4;

    HistoryDatabase();
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    bool isOpen() const { return db_ != nullptr; }

    /// Creates `directory` when missing, opens `path` (creating the file), brings the schema to
    /// version 4 and then switches the file to WAL. On failure nothing stays open and the file
    /// keeps its old content, with no log or shared-memory file left beside it.
    void open(const QString& directory, const QString& path);
    void close();

    qint64 recordPlay(const HistoryPlay& play);
    void updatePlay(qint64 id, const HistoryPlay& play);
    QList<SongHistoryRecord> fetchRecent(qint64 limit);
    /// `isStale` is asked before the search and every few thousand SQLite steps while it
    /// runs; once it says yes, SongHistorySearchSuperseded is thrown.
    QList<SongHistoryRecord> searchFts(const QString& ftsQuery, qint64 limit,
                                       const std::function<bool()>& isStale = {});
    QSet<QString> fetchLikedTrackKeys();
    void setLiked(const QString& trackKey, bool liked, qint64 nowMs);
    void clearHistory();
    /// Merges up to 64 pages of the search index's segments, where enough of them have piled
    /// up; the store runs it after each write, off the write itself.
    void mergeIndexStep();

    /// Frames written to the write-ahead log since the last checkpoint reached the threshold:
    /// time to copy them into the database file (HistoryCheckpointer). Counting starts again.
    bool takeCheckpointDue();
    static constexpr int checkpointFrames = 1000;

    int userVersion();
    sqlite3* handle() const { return db_; }

    /// Creation and upgrade steps, run inside the exclusive transaction of open().
    void onCreate(int newVersion);
    void onUpgrade(int oldVersion, int newVersion);

private:
    void execute(const char* sql);
    SqliteStatement& statement(const char* sql);
    QList<SongHistoryRecord> readRecords(SqliteStatement& statement);
    QList<SongHistoryRecord> searchNewest(const QString& ftsQuery, qint64 limit);
    template <typename F>
    void inTransaction(const char* begin, F&& body);
    QStringList missingIndexes();
    void createIndexes();
    void restoreMissingIndexes(const QString& path);
    /// Creates history_out_of_order and marks the plays already out of time order.
    void createOutOfOrderTable();

    static int onWalCommit(void* self, sqlite3*, const char*, int frames);

    sqlite3* db_ = nullptr;
    int walFrames_ = 0;
    // Keyed by the address of the SQL literal: each statement is prepared once per connection.
    std::map<const char*, std::unique_ptr<SqliteStatement>> statements_;
};

/// A second connection to the history file that only copies the write-ahead log into it, so
/// the copy and its fsync run beside the writes instead of between them (WAL lets a writer go
/// on during a passive checkpoint). Used on a thread of its own.
class HistoryCheckpointer {
public:
    HistoryCheckpointer() = default;
    ~HistoryCheckpointer();
    HistoryCheckpointer(const HistoryCheckpointer&) = delete;
    HistoryCheckpointer& operator=(const HistoryCheckpointer&) = delete;

    /// Opens `path` on first use (never creating it) and checkpoints as far as readers allow.
    /// Throws SongHistoryStoreError.
    void checkpoint(const QString& path);
    void close();

private:
    sqlite3* db_ = nullptr;
};
