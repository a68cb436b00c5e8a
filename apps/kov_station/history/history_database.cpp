#include "history/history_database.h"

#include <sqlite3.h>

#include <QDebug>
#include <QDir>
#include <QStringList>
#include <vector>

#include "history/song_history_store_error.h"
#include "history/sqlite_statement.h"

namespace {

// Every search term is a prefix. Without a prefix index FTS5 answers a prefix by merging the
// whole doclist of every term that starts with it before the newest matches can be picked:
// tens of milliseconds for "2" or "radio" at a million plays. With one, prefixes of up to five
// characters are read as single terms, newest first, and the search stops after the newest 100.
constexpr const char* createFts =
    "CREATE VIRTUAL TABLE history_fts USING fts5( track_key, artist, title, reported_at, "
    "played_date, content='', contentless_delete=1, tokenize='unicode61', "
    "prefix='1 2 3 4 5' )";

constexpr const char* insertFts =
    "INSERT INTO history_fts( rowid, track_key, artist, title, reported_at, played_date ) "
    "VALUES (?, ?, ?, ?, ?, ?)";

// Plays that some later play (by id) comes before in time: a clock set back, or a play whose
// time was changed. A search that picks its newest matches by id asks only these whether an
// older id holds a newer play; in time order the table is empty. It may hold more than those
// plays, never fewer.
constexpr const char* outOfOrderTable = "history_out_of_order";
constexpr const char* createOutOfOrder =
    "CREATE TABLE history_out_of_order ( id INTEGER PRIMARY KEY, played_at INTEGER NOT NULL )";

// Marks every play before `id` that is later than `playedAt`: an index seek that finds nothing
// while plays are recorded in time order. INDEXED BY: the planner would rather walk every id
// below `id`.
constexpr const char* markLaterPlays =
    "INSERT OR REPLACE INTO history_out_of_order (id, played_at) SELECT id, played_at FROM "
    "history_entries INDEXED BY history_entries_played_at_idx WHERE played_at > ? AND id < ?";

// The index merges its segments in steps after each write (HistoryDatabase::mergeIndexStep)
// instead of inside the write that crosses a work unit, which held such a write 10-20 ms at a
// million plays. Set after a bulk fill, which merges as it goes.
constexpr const char* mergeAfterWrites =
    "INSERT INTO history_fts(history_fts, rank) VALUES('automerge', 0)";

struct IndexDefinition {
    const char* name;
    const char* create;
};

// Every index the schema has. The listing names the first one (INDEXED BY), so a
// file without it cannot list at all.
constexpr IndexDefinition indexes[] = {
    {"history_entries_played_at_idx",
     "CREATE INDEX IF NOT EXISTS history_entries_played_at_idx ON "
     "history_entries(played_at DESC)"},
    {"history_entries_track_key_idx",
     "CREATE INDEX IF NOT EXISTS history_entries_track_key_idx ON history_entries(track_key)"},
};

constexpr const char* selectColumns =
    "SELECT e.id, e.track_key, e.artist, e.title, e.reported_at, e.cover_art_url, "
    "e.played_date, e.played_at, CASE WHEN l.track_key IS NULL THEN 0 ELSE 1 END AS liked ";

// INDEXED BY: without it the planner may scan by track key and sort the whole table.
const std::string fetchRecentSql = std::string(selectColumns) +
                                   "FROM history_entries e INDEXED BY "
                                   "history_entries_played_at_idx LEFT JOIN liked_tracks l ON "
                                   "l.track_key = e.track_key ORDER BY e.played_at DESC, "
                                   "e.id DESC LIMIT ?";

const std::string searchSql = std::string(selectColumns) +
                              "FROM history_fts f JOIN history_entries e ON e.id = f.rowid "
                              "LEFT JOIN liked_tracks l ON l.track_key = e.track_key WHERE "
                              "history_fts MATCH ? ORDER BY e.played_at DESC, e.id DESC LIMIT ?";

// The same query over the newest ids only: the index seeks straight to them.
const std::string searchWindowSql = std::string(selectColumns) +
                                    "FROM history_fts f JOIN history_entries e ON e.id = f.rowid "
                                    "LEFT JOIN liked_tracks l ON l.track_key = e.track_key WHERE "
                                    "history_fts MATCH ? AND f.rowid >= ? ORDER BY e.played_at "
                                    "DESC, e.id DESC LIMIT ?";

// Parameters 1-7 of the entry statements: the columns in table order after the id.
SqliteStatement& bindEntryColumns(SqliteStatement& statement, const HistoryPlay& play) {
    return statement.bind(1, play.trackKey)
        .bind(2, play.artist)
        .bind(3, play.title)
        .bind(4, play.reportedAt)
        .bind(5, play.coverArtUrl)
        .bind(6, play.playedDate)
        .bind(7, play.playedAt);
}

// Parameters 1-6 of the full-text statements: rowid, then the five indexed columns.
SqliteStatement& bindIndexedColumns(SqliteStatement& statement, qint64 id, const QString& trackKey,
                                    const QString& artist, const QString& title,
                                    const QString& reportedAt, const QString& playedDate) {
    return statement.bind(1, id)
        .bind(2, trackKey)
        .bind(3, artist)
        .bind(4, title)
        .bind(5, reportedAt)
        .bind(6, playedDate);
}

/// A connection to `path`, or SongHistoryStoreError with SQLite's reason.
sqlite3* openConnection(const QString& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw SongHistoryStoreError(QStringLiteral("cannot open %1: %2").arg(path, message));
    }
    return db;
}

}  // namespace

HistoryDatabase::HistoryDatabase() = default;

HistoryDatabase::~HistoryDatabase() {
    close();
}

int HistoryDatabase::onWalCommit(void* self, sqlite3*, const char*, int frames) {
    static_cast<HistoryDatabase*>(self)->walFrames_ = frames;
    return SQLITE_OK;
}

bool HistoryDatabase::takeCheckpointDue() {
    if (walFrames_ < checkpointFrames) {
        return false;
    }
    walFrames_ = 0;
    return true;
}

HistoryCheckpointer::~HistoryCheckpointer() {
    close();
}

void HistoryCheckpointer::close() {
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void HistoryCheckpointer::checkpoint(const QString& path) {
    if (!db_) {
        db_ = openConnection(path, SQLITE_OPEN_READWRITE);
        sqlite3_busy_timeout(db_, 5000);
    }
    int logFrames = 0;
    int copiedFrames = 0;
    if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames,
                                  &copiedFrames) != SQLITE_OK) {
        throw SongHistoryStoreError(QString::fromUtf8(sqlite3_errmsg(db_)));
    }
}

void HistoryDatabase::close() {
    walFrames_ = 0;
    statements_.clear();
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void HistoryDatabase::execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = QStringLiteral("SQLite error %1: %2 (in \"%3\")")
                                 .arg(sqlite3_extended_errcode(db_))
                                 .arg(QString::fromUtf8(message ? message : sqlite3_errmsg(db_)),
                                      QString::fromUtf8(sql));
        sqlite3_free(message);
        throw SongHistoryStoreError(text);
    }
}

SqliteStatement& HistoryDatabase::statement(const char* sql) {
    auto& slot = statements_[sql];
    if (!slot) {
        slot = std::make_unique<SqliteStatement>(db_, sql);
    }
    return *slot;
}

template <typename F>
void HistoryDatabase::inTransaction(const char* begin, F&& body) {
    execute(begin);
    try {
        body();
        execute("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

int HistoryDatabase::userVersion() {
    SqliteStatement& read = statement("PRAGMA user_version");
    const int version = read.step() ? static_cast<int>(read.columnInt64(0)) : 0;
    read.reset();
    return version;
}

void HistoryDatabase::open(const QString& directory, const QString& path) {
    if (db_) {
        return;
    }
    if (!QDir().mkpath(directory)) {
        throw SongHistoryStoreError(QStringLiteral("cannot create directory ") + directory);
    }
    db_ = openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    try {
        sqlite3_extended_result_codes(db_, 1);
        // Another instance may hold a write lock for a moment.
        sqlite3_busy_timeout(db_, 5000);

        // Checked and brought up to date in the file's own journal mode: a file refused here,
        // or whose upgrade rolls back, is closed exactly as it was found.
        const int version = userVersion();
        // A newer release's file is not ours to change.
        if (version < 0 || version > schemaVersion) {
            throw SongHistoryStoreError(
                QStringLiteral("%1 has unknown schema version %2").arg(path).arg(version));
        }
        if (version != schemaVersion) {
            inTransaction("BEGIN EXCLUSIVE", [this] {
                const int current = userVersion();
                if (current < 0 || current > schemaVersion) {
                    throw SongHistoryStoreError(
                        QStringLiteral("unknown schema version %1").arg(current));
                }
                if (current == 0) {
                    onCreate(schemaVersion);
                } else if (current < schemaVersion) {
                    onUpgrade(current, schemaVersion);
                }
                execute(QStringLiteral("PRAGMA user_version = %1")
                            .arg(schemaVersion)
                            .toUtf8()
                            .constData());
            });
        }
        restoreMissingIndexes(path);

        // WAL with synchronous=NORMAL: a commit is one append to the log, no fsync; a killed
        // process never corrupts the file, a power cut may lose the last plays only.
        execute("PRAGMA journal_mode = WAL");
        execute("PRAGMA synchronous = NORMAL");
        // Checkpoints (a copy into the file and an fsync) are run by the store after a write
        // has been answered, not inside the commit that crossed the threshold.
        sqlite3_wal_hook(db_, &HistoryDatabase::onWalCommit, this);
    } catch (const SongHistoryStoreError& error) {
        close();
        throw SongHistoryStoreError(
            QStringLiteral("cannot open %1: %2").arg(path, QString::fromUtf8(error.what())));
    }
}

QStringList HistoryDatabase::missingIndexes() {
    QStringList missing;
    SqliteStatement exists(db_, "SELECT 1 FROM sqlite_master WHERE name = ?");
    QStringList names;
    for (const IndexDefinition& index : indexes) {
        names << QString::fromUtf8(index.name);
    }
    names << QString::fromUtf8(outOfOrderTable);
    for (const QString& name : std::as_const(names)) {
        if (!exists.bind(1, name).step()) {
            missing << name;
        }
        exists.reset();
    }
    return missing;
}

void HistoryDatabase::createIndexes() {
    for (const IndexDefinition& index : indexes) {
        execute(index.create);
    }
}

void HistoryDatabase::createOutOfOrderTable() {
    execute(createOutOfOrder);
    // One pass from the newest id down, keeping the earliest time seen so far.
    SqliteStatement read(db_, "SELECT id, played_at FROM history_entries ORDER BY id DESC");
    SqliteStatement mark(db_, "INSERT INTO history_out_of_order (id, played_at) VALUES (?, ?)");
    std::optional<qint64> earliestAfter;
    while (read.step()) {
        const qint64 playedAt = read.columnInt64(1);
        if (earliestAfter && playedAt > *earliestAfter) {
            mark.bind(1, read.columnInt64(0)).bind(2, playedAt).run();
        } else {
            earliestAfter = playedAt;
        }
    }
}

void HistoryDatabase::restoreMissingIndexes(const QString& path) {
    // A read on every open; the write lock only when an index has gone (dropped by hand).
    if (missingIndexes().isEmpty()) {
        return;
    }
    QStringList created;
    inTransaction("BEGIN IMMEDIATE", [&] {
        // Another instance may have restored them while this one waited for the lock.
        created = missingIndexes();
        createIndexes();
        if (created.contains(QLatin1String(outOfOrderTable))) {
            createOutOfOrderTable();
        }
    });
    for (const QString& name : std::as_const(created)) {
        qWarning().noquote()
            << QStringLiteral("[history] %1 was missing from %2, recreated").arg(name, path);
    }
}

void HistoryDatabase::onCreate(int) {
    execute(
        "CREATE TABLE history_entries ( id INTEGER PRIMARY KEY AUTOINCREMENT, track_key TEXT NOT "
        "NULL, artist TEXT NOT NULL, title TEXT NOT NULL, reported_at TEXT NOT NULL, "
        "cover_art_url TEXT, played_date TEXT NOT NULL, played_at INTEGER NOT NULL )");
    execute(createFts);
    execute("CREATE TABLE liked_tracks ( track_key TEXT PRIMARY KEY, liked_at INTEGER NOT NULL )");
    createOutOfOrderTable();
    execute(mergeAfterWrites);
    createIndexes();
}

void HistoryDatabase::onUpgrade(int oldVersion, int) {
    if (oldVersion < 3) {
        // The local day of each play, which searches by date read.
        execute("ALTER TABLE history_entries ADD COLUMN played_date TEXT");
        // Read first: rows that grow under a scan of their own table slow it down.
        std::vector<std::pair<qint64, qint64>> plays;
        {
            SqliteStatement read(db_, "SELECT id, played_at FROM history_entries");
            while (read.step()) {
                plays.emplace_back(read.columnInt64(0), read.columnInt64(1));
            }
        }
        SqliteStatement update(db_, "UPDATE history_entries SET played_date = ? WHERE id = ?");
        for (const auto& [id, playedAt] : plays) {
            update.bind(1, playedDateSearchString(playedAt)).bind(2, id).run();
        }
    }
    // Every older index lacks a column or the prefix tables: a contentless index is rebuilt
    // from the plays, in id order, which it takes fastest.
    execute("DROP TABLE IF EXISTS history_fts");
    execute(createFts);
    {
        SqliteStatement read(db_,
                             "SELECT id, track_key, artist, title, reported_at, played_date FROM "
                             "history_entries ORDER BY id ASC");
        SqliteStatement insert(db_, insertFts);
        while (read.step()) {
            bindIndexedColumns(insert, read.columnInt64(0), read.columnText(1), read.columnText(2),
                               read.columnText(3), read.columnText(4), read.columnText(5))
                .run();
        }
    }
    execute(mergeAfterWrites);
    createOutOfOrderTable();
    // Some files of versions 1 and 2 were made without them.
    createIndexes();
}

qint64 HistoryDatabase::recordPlay(const HistoryPlay& play) {
    qint64 id = 0;
    inTransaction("BEGIN IMMEDIATE", [&] {
        bindEntryColumns(statement("INSERT INTO history_entries (track_key, artist, title, "
                                   "reported_at, cover_art_url, played_date, played_at) VALUES "
                                   "(?, ?, ?, ?, ?, ?, ?)"),
                         play)
            .run();
        id = sqlite3_last_insert_rowid(db_);
        bindIndexedColumns(statement(insertFts), id, play.trackKey, play.artist, play.title,
                           play.reportedAt, play.playedDate)
            .run();
        statement(markLaterPlays).bind(1, play.playedAt).bind(2, id).run();
    });
    return id;
}

void HistoryDatabase::updatePlay(qint64 id, const HistoryPlay& play) {
    inTransaction("BEGIN IMMEDIATE", [&] {
        SqliteStatement& time = statement("SELECT played_at FROM history_entries WHERE id = ?");
        const bool moved = time.bind(1, id).step() && time.columnInt64(0) != play.playedAt;
        time.reset();
        if (moved) {
            // Later in time than plays after it, perhaps, and plays before it later than it.
            statement("INSERT OR REPLACE INTO history_out_of_order (id, played_at) VALUES (?, ?)")
                .bind(1, id)
                .bind(2, play.playedAt)
                .run();
            statement(markLaterPlays).bind(1, play.playedAt).bind(2, id).run();
        }
        bindEntryColumns(
            statement("UPDATE history_entries SET track_key = ?, artist = ?, title = ?, "
                      "reported_at = ?, cover_art_url = ?, played_date = ?, "
                      "played_at = ? WHERE id = ?"),
            play)
            .bind(8, id)
            .run();
        if (sqlite3_changes(db_) == 0) {
            // No such play (cleared meanwhile): an index row alone would be an orphan.
            return;
        }
        bindIndexedColumns(statement("INSERT OR REPLACE INTO history_fts( rowid, track_key, "
                                     "artist, title, reported_at, played_date ) VALUES (?, ?, "
                                     "?, ?, ?, ?)"),
                           id, play.trackKey, play.artist, play.title, play.reportedAt,
                           play.playedDate)
            .run();
    });
}

void HistoryDatabase::mergeIndexStep() {
    if (!db_) {
        return;
    }
    statement("INSERT INTO history_fts(history_fts, rank) VALUES('merge', 64)").run();
}

QList<SongHistoryRecord> HistoryDatabase::readRecords(SqliteStatement& query) {
    QList<SongHistoryRecord> records;
    try {
        while (query.step()) {
            records.append(SongHistoryRecord::fromRow(query.row()));
        }
    } catch (...) {
        query.reset();
        throw;
    }
    query.reset();
    return records;
}

QList<SongHistoryRecord> HistoryDatabase::fetchRecent(qint64 limit) {
    return readRecords(statement(fetchRecentSql.c_str()).bind(1, limit));
}

namespace {

/// While it lives, SQLite asks `isStale` every few thousand steps and interrupts the running
/// statement once it says yes.
class StaleSearchGuard {
public:
    StaleSearchGuard(sqlite3* db, const std::function<bool()>& isStale) : db_(db) {
        if (isStale) {
            sqlite3_progress_handler(db_, 4000, &StaleSearchGuard::check,
                                     const_cast<std::function<bool()>*>(&isStale));
        }
    }
    ~StaleSearchGuard() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
    StaleSearchGuard(const StaleSearchGuard&) = delete;
    StaleSearchGuard& operator=(const StaleSearchGuard&) = delete;

private:
    static int check(void* isStale) {
        return (*static_cast<std::function<bool()>*>(isStale))() ? 1 : 0;
    }
    sqlite3* db_;
};

}  // namespace

QList<SongHistoryRecord> HistoryDatabase::searchFts(const QString& ftsQuery, qint64 limit,
                                                    const std::function<bool()>& isStale) {
    const auto superseded = [] {
        return SongHistorySearchSuperseded(QStringLiteral("search superseded by a newer one"));
    };
    if (isStale && isStale()) {
        throw superseded();
    }
    try {
        const StaleSearchGuard guard(db_, isStale);
        return searchNewest(ftsQuery, limit);
    } catch (const SongHistoryStoreError&) {
        // An interrupted statement fails like any other; the question tells them apart.
        if (isStale && isStale()) {
            throw superseded();
        }
        throw;
    }
}

QList<SongHistoryRecord> HistoryDatabase::searchNewest(const QString& ftsQuery, qint64 limit) {
    // A common word matches a large share of a long history, and ordering every match by time
    // costs tens of milliseconds. Plays are recorded in time order, so the newest matches are
    // almost always the ones with the highest ids, which the index hands out newest first.
    // Order those by time, and keep that answer only when no older id holds a newer play
    // (history_out_of_order holds every play that might): then it is exactly what the full
    // query returns.
    SqliteStatement& newest = statement(
        "SELECT rowid FROM history_fts WHERE history_fts MATCH ? ORDER BY rowid DESC LIMIT ?");
    newest.bind(1, ftsQuery).bind(2, limit);
    qint64 lowestId = 0;
    qint64 found = 0;
    try {
        while (newest.step()) {
            lowestId = newest.columnInt64(0);
            ++found;
        }
    } catch (...) {
        newest.reset();
        throw;
    }
    newest.reset();
    if (found == limit && limit > 0) {
        QList<SongHistoryRecord> records = readRecords(
            statement(searchWindowSql.c_str()).bind(1, ftsQuery).bind(2, lowestId).bind(3, limit));
        SqliteStatement& older =
            statement("SELECT 1 FROM history_out_of_order WHERE played_at > ? AND id < ? LIMIT 1");
        const bool olderButNewer =
            !records.isEmpty() && older.bind(1, records.last().playedAt).bind(2, lowestId).step();
        older.reset();
        if (records.size() == limit && !olderButNewer) {
            return records;
        }
    }
    return readRecords(statement(searchSql.c_str()).bind(1, ftsQuery).bind(2, limit));
}

QSet<QString> HistoryDatabase::fetchLikedTrackKeys() {
    SqliteStatement& query = statement("SELECT track_key FROM liked_tracks");
    QSet<QString> keys;
    while (query.step()) {
        keys.insert(query.columnText(0));
    }
    query.reset();
    return keys;
}

void HistoryDatabase::setLiked(const QString& trackKey, bool liked, qint64 nowMs) {
    if (liked) {
        statement("INSERT OR REPLACE INTO liked_tracks (track_key, liked_at) VALUES (?, ?)")
            .bind(1, trackKey)
            .bind(2, nowMs)
            .run();
    } else {
        statement("DELETE FROM liked_tracks WHERE track_key = ?").bind(1, trackKey).run();
    }
}

void HistoryDatabase::clearHistory() {
    inTransaction("BEGIN IMMEDIATE", [this] {
        execute("DELETE FROM history_entries");
        execute("DELETE FROM history_out_of_order");
        // The contentless index's own way to drop every row at once.
        execute("INSERT INTO history_fts(history_fts) VALUES('delete-all')");
        execute("DELETE FROM liked_tracks");
    });
}
