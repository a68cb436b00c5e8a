/*
 * Exercises the play history store against real SQLite files in a temporary directory. A typical
 * test picks an unused support path, sometimes prepares a file there over a raw connection, then
 * drives a SongHistoryStore whose callback returns that path, blocking on its coroutines before
 * comparing. Many then open the same file with a raw connection to check what a caller of the
 * store can't see: the version number, the journal mode, the schema and the index rows. The store
 * opens its database on the first call that needs it, so a file must be prepared before that call.
 * Day texts depend on the process's time zone, which is set again before each test.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>

#include "history/history_database.h"
#include "history/song_history_store.h"
#include "history/song_history_store_error.h"
#include "history_fixture.h"
#include "message_capture.h"
#include "wait_for.h"

namespace {

// Blocks until the coroutine is done and hands back its result. The parameter binds to rvalues, so
// a task kept in a variable has to be moved in. The coroutine's exception must come out of this
// call too, because the tests wrap it in QVERIFY_THROWS_EXCEPTION or a try block.
template <typename T>
T wait(QCoro::Task<T>&& task) {
    return awaitBlocking(std::move(task));
}

// Builds a play whose key is artist, NUL, title, so "a b" with "c" and "a" with "b c" get
// different keys. The date text is computed here, in the zone in force at the time of the call, so
// setZone must have run before.
HistoryPlay play(const QString& artist, const QString& title, qint64 playedAt) {
    return HistoryPlay{.trackKey = artist + QChar(0) + title,
                       .artist = artist,
                       .title = title,
                       .reportedAt = QStringLiteral("12:00"),
                       .coverArtUrl = std::nullopt,
                       .playedDate = playedDateSearchString(playedAt),
                       .playedAt = playedAt};
}

// Keeps the order of the records, so comparing two lists of titles checks the sorting as well as
// the selection.
QStringList titles(const QList<SongHistoryRecord>& records) {
    QStringList result;
    for (const SongHistoryRecord& record : records) {
        result << record.title;
    }
    return result;
}

// Changes the zone for the whole process. The C library may go on using the zone it has cached
// until tzset reads the variable again.
void setZone(const char* zone) {
    qputenv("TZ", zone);
    tzset();
}

// 2024-03-05T23:30:00Z: already 6 March in Warsaw.
constexpr qint64 lateEvening = 1709681400000;

}  // namespace

// Holds the tests. A slot with a _data twin runs once for each row of it, and init runs before
// each of those runs. The tests share the root directory, which is deleted along with this object,
// and the counter that gives each store its own subdirectory, so files from one test don't reach
// another.
class TestSongHistoryStore : public QObject {
    Q_OBJECT
private:
    QTemporaryDir root_;
    int counter_ = 0;

    // Returns a new path on each call ("1", "2" and so on under the root) without creating the
    // directory, so a test can check who creates it and when. Call it once per test and keep the
    // result.
    QString freshSupport() { return root_.filePath(QString::number(++counter_)); }
    static QString dbPath(const QString& support) {
        return support + QStringLiteral("/kov_station/history.db");
    }

    // Version 1, 2 and 3 files as earlier releases wrote them; some of those had no indexes.
    static void writeOldFile(const QString& path, int version, bool withIndexes = true) {
        // SQLite creates a missing database file but not its directory, so the parent has to exist
        // before the raw connection opens.
        QDir().mkpath(QFileInfo(path).absolutePath());
        RawDatabase raw(path);
        raw.exec(
            "CREATE TABLE history_entries (id INTEGER PRIMARY KEY AUTOINCREMENT, track_key TEXT "
            "NOT NULL, artist TEXT NOT NULL, title TEXT NOT NULL, reported_at TEXT NOT NULL, "
            "cover_art_url TEXT, played_at INTEGER NOT NULL)");
        raw.exec(
            "CREATE TABLE liked_tracks (track_key TEXT PRIMARY KEY, liked_at INTEGER NOT NULL)");
        if (withIndexes) {
            raw.exec(
                "CREATE INDEX history_entries_played_at_idx ON history_entries(played_at DESC)");
            raw.exec("CREATE INDEX history_entries_track_key_idx ON history_entries(track_key)");
        }
        // The version decides the shape of the search index. For versions 1 and 2 the index stays
        // empty here, so a search can find these plays after the upgrade only if the upgrade fills
        // the index from history_entries.
        if (version == 1) {
            raw.exec("CREATE VIRTUAL TABLE history_fts USING fts5(artist, title)");
        } else if (version == 3) {
            raw.exec(
                "CREATE VIRTUAL TABLE history_fts USING fts5(track_key, artist, title, "
                "reported_at, played_date, content='', contentless_delete=1, "
                "tokenize='unicode61')");
        } else {
            raw.exec(
                "CREATE VIRTUAL TABLE history_fts USING fts5(track_key, artist, title, "
                "reported_at, content='', contentless_delete=1, tokenize='unicode61')");
        }
        // Ids and times disagree on purpose: by time the order is 3, 1, 2, so sorting by id would
        // show up as a wrong listing. Row 2 lies 400 days earlier, in January 2023, which keeps it
        // out of searches for 2024.
        const QList<std::tuple<qint64, QString, QString, qint64>> rows = {
            {1, "Kult", "Arahja", lateEvening},
            {2, "Dżem", "Whisky", lateEvening - 86400000LL * 400},
            {3, "Maanam", "Kocham cię, kochanie moje", lateEvening + 60000},
        };
        for (const auto& [id, artist, title, playedAt] : rows) {
            // There is no column list, so this must run while the table still has seven columns,
            // before version 3 adds its eighth. The key argument closes the SQL quote and opens it
            // again, giving 'Kult' || char(0) || 'Arahja', which puts the NUL in through SQL
            // instead of the statement's text.
            raw.exec(QStringLiteral("INSERT INTO history_entries VALUES (%1, '%2', '%3', '%4', "
                                    "'21:37', NULL, %5)")
                         .arg(id)
                         .arg(artist + "' || char(0) || '" + title, artist, title)
                         .arg(playedAt));
        }
        if (version == 3) {
            // Its index held what the upgrade will put there again.
            raw.exec("ALTER TABLE history_entries ADD COLUMN played_date TEXT");
            raw.exec(
                "UPDATE history_entries SET played_date = CASE id WHEN 2 THEN '2023-02-01 "
                "01.02.2023' ELSE '2024-03-06 06.03.2024' END");
            // A contentless index takes nothing from the table by itself. Its rows must be
            // inserted with rowid equal to the entry's id, since that is the one link from a match
            // back to the play.
            raw.exec(
                "INSERT INTO history_fts(rowid, track_key, artist, title, reported_at, "
                "played_date) SELECT id, track_key, artist, title, reported_at, played_date FROM "
                "history_entries");
        }
        raw.exec("INSERT INTO liked_tracks VALUES ('Kult' || char(0) || 'Arahja', 1)");
        raw.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
    }

private Q_SLOTS:
    // Runs before each test and each data row, which also undoes the zone that
    // playedDateSearchString may have left behind.
    void init() { setZone("Europe/Warsaw"); }

    void freshDirectoryGetsTheSchema() {
        const QString support = freshSupport();
        SongHistoryStore store([&] { return support; });
        // Asking for the path must not open the store. The directory and the file appear with the
        // first real query below.
        QCOMPARE(wait(store.resolveDatabasePath()), dbPath(support));
        QVERIFY2(!QDir(support).exists(), "resolving the path must not create anything");

        QVERIFY(wait(store.fetchRecent(10)).isEmpty());
        QVERIFY(QFile::exists(dbPath(support)));

        // The store is still open here. In WAL mode a second connection can read alongside it.
        RawDatabase raw(dbPath(support));
        QCOMPARE(raw.value("PRAGMA user_version"), QStringLiteral("4"));
        QCOMPARE(raw.value("PRAGMA journal_mode"), QStringLiteral("wal"));
        // The filters drop SQLite's own objects, such as sqlite_sequence and the automatic index
        // of a text primary key, and the index's shadow tables. In LIKE the underscore stands for
        // one character, so 'history_fts_%' needs something after the name and history_fts itself
        // stays in the list.
        QCOMPARE(
            raw.column("SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND "
                       "name NOT LIKE 'sqlite_%' AND name NOT LIKE 'history_fts_%' ORDER BY name"),
            (QStringList{"history_entries", "history_entries_played_at_idx",
                         "history_entries_track_key_idx", "history_fts", "history_out_of_order",
                         "liked_tracks"}));
        QVERIFY(raw.value("SELECT sql FROM sqlite_master WHERE name = 'history_fts'")
                    .contains("contentless_delete=1"));
        QVERIFY(raw.value("SELECT sql FROM sqlite_master WHERE name = 'history_fts'")
                    .contains("prefix='1 2 3 4 5'"));
    }

    // Not run as a test although it sits among the slots: Qt Test calls slots that take no
    // arguments and return void. The automatic index behind the primary key of liked_tracks is
    // filtered out, so the result holds the indexes created by name.
    static QStringList indexNames(RawDatabase& raw) {
        return raw.column(
            "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' "
            "ORDER BY name");
    }

    // Returns an empty array when the file can't be opened, so a caller comparing two reads must
    // first check that one of them isn't empty.
    static QByteArray readBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void oldVersionsAreUpgraded_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("withIndexes");
        QTest::newRow("version 1") << 1 << true;
        QTest::newRow("version 2") << 2 << true;
        QTest::newRow("version 1 without indexes") << 1 << false;
        QTest::newRow("version 2 without indexes") << 2 << false;
        QTest::newRow("version 3") << 3 << true;
    }

    // Opens a file of an older version through the store, compares listing and search, then closes
    // the store and checks the upgraded schema over a raw connection. The same expectations hold
    // for each starting version, with or without the old indexes.
    void oldVersionsAreUpgraded() {
        QFETCH(int, version);
        QFETCH(bool, withIndexes);
        const QString support = freshSupport();
        writeOldFile(dbPath(support), version, withIndexes);

        SongHistoryStore store([&] { return support; });
        const QList<SongHistoryRecord> recent = wait(store.fetchRecent(10));
        QCOMPARE(titles(recent), (QStringList{"Kocham cię, kochanie moje", "Arahja", "Whisky"}));
        // Local (Warsaw) day, not the UTC one.
        QCOMPARE(recent[1].playedDate, QStringLiteral("2024-03-06 06.03.2024"));
        QVERIFY(recent[1].liked);
        QCOMPARE(recent[1].trackKey, QStringLiteral("Kult") + QChar(0) + "Arahja");
        QVERIFY(!recent[1].coverArtUrl);

        // The date is searchable as text. "2024" matches plays 3 and 1, whose local day is 6 March
        // 2024, and leaves out play 2 from 2023.
        QCOMPARE(titles(wait(store.search("2024"))),
                 (QStringList{"Kocham cię, kochanie moje", "Arahja"}));
        QCOMPARE(titles(wait(store.search("2024-03-06"))),
                 (QStringList{"Kocham cię, kochanie moje", "Arahja"}));
        // Both words must match, but they may do so in different columns: the date in played_date,
        // "kult" in the artist. Maanam has the same day and fails on the second word.
        QCOMPARE(titles(wait(store.search("06.03.2024 kult"))), (QStringList{"Arahja"}));
        QCOMPARE(titles(wait(store.search("whisky"))), (QStringList{"Whisky"}));
        // The jump list's load.
        QCOMPARE(wait(store.fetchRecent(300)), recent);

        wait(store.close());
        RawDatabase raw(dbPath(support));
        QCOMPARE(raw.value("PRAGMA user_version"), QStringLiteral("4"));
        QCOMPARE(raw.value("SELECT count(*) FROM history_entries WHERE played_date IS NULL"), "0");
        QVERIFY(raw.value("SELECT sql FROM sqlite_master WHERE name = 'history_fts'")
                    .contains("prefix='1 2 3 4 5'"));
        // Arahja (id 1) was played after Whisky (id 2).
        QCOMPARE(raw.column("SELECT id FROM history_out_of_order"), QStringList{"1"});
        QCOMPARE(raw.value("PRAGMA journal_mode"), QStringLiteral("wal"));
        QCOMPARE(indexNames(raw),
                 (QStringList{"history_entries_played_at_idx", "history_entries_track_key_idx"}));
        // Ids continue after the old ones.
        SongHistoryStore again([&] { return support; });
        // The table uses AUTOINCREMENT and the old rows took ids 1 to 3, so the next play gets 4.
        // An upgrade that lost the sequence could hand out an id again.
        QCOMPARE(wait(again.recordPlay(play("Hey", "Teksański", lateEvening + 120000))), 4);
    }

    // An upgrade has to be all or nothing. The file is given a table that the upgrade wants to
    // create itself, and afterwards it must still be a complete version 1 file with its number,
    // its index and its three plays.
    void failedUpgradeLeavesTheOldFile() {
        const QString support = freshSupport();
        writeOldFile(dbPath(support), 1);
        {
            // The upgrade fails late, after the index was rebuilt: the table is there already.
            RawDatabase raw(dbPath(support));
            raw.exec("CREATE TABLE history_out_of_order (x)");
        }
        SongHistoryStore store([&] { return support; });
        QVERIFY_THROWS_EXCEPTION(SongHistoryStoreError, wait(store.fetchRecent(10)));
        // Still failing, not half-open: nothing was cached.
        QVERIFY_THROWS_EXCEPTION(SongHistoryStoreError, wait(store.search("kult")));

        RawDatabase raw(dbPath(support));
        QCOMPARE(raw.value("PRAGMA user_version"), QStringLiteral("1"));
        QVERIFY2(raw.value("SELECT sql FROM sqlite_master WHERE name = 'history_fts'")
                     .contains("fts5(artist, title)"),
                 "the version 1 index must survive the rolled-back rebuild");
        QCOMPARE(raw.value("SELECT count(*) FROM history_entries"), QStringLiteral("3"));
    }

    // A current file that lost an index or the out-of-order table (dropped by hand) is not
    // upgraded, yet must list and search.
    void droppedIndexesAreRecreated_data() {
        QTest::addColumn<QStringList>("dropped");
        QTest::newRow("listing index") << QStringList{"history_entries_played_at_idx"};
        QTest::newRow("track key index") << QStringList{"history_entries_track_key_idx"};
        QTest::newRow("both") << QStringList{"history_entries_played_at_idx",
                                             "history_entries_track_key_idx"};
        QTest::newRow("out-of-order table") << QStringList{"history_out_of_order"};
    }

    // Removes schema objects from a file that already has the current version, so the upgrade path
    // isn't taken, and expects the next open to put them back and log each one once.
    void droppedIndexesAreRecreated() {
        QFETCH(QStringList, dropped);
        const QString support = freshSupport();
        {
            SongHistoryStore store([&] { return support; });
            wait(store.recordPlay(play("Kult", "Arahja", 1000)));
            wait(store.recordPlay(play("Hey", "Teksański", 2000)));
            wait(store.close());
        }
        {
            RawDatabase raw(dbPath(support));
            for (const QString& name : dropped) {
                // The suffix chooses the statement, because SQLite refuses DROP INDEX for a table
                // and DROP TABLE for an index. A new row in the data must keep to that naming.
                raw.exec((name.endsWith("_idx") ? "DROP INDEX " : "DROP TABLE ") + name);
            }
        }

        // Must exist before the store opens the file, since the messages are logged during that
        // open.
        MessageCapture capture;
        SongHistoryStore store([&] { return support; });
        QCOMPARE(titles(wait(store.fetchRecent(300))), (QStringList{"Teksański", "Arahja"}));
        QCOMPARE(titles(wait(store.search("kult"))), (QStringList{"Arahja"}));
        QStringList logged = capture.lines().filter(QStringLiteral("[history]"));
        // One line per dropped object and no others: with both indexes gone there are two lines,
        // and each name occurs in exactly one of them.
        QCOMPARE(logged.size(), dropped.size());
        for (const QString& name : dropped) {
            QCOMPARE(logged.filter(name).size(), 1);
            QVERIFY2(logged.filter(name).constFirst().contains(QStringLiteral("recreated")),
                     qPrintable(logged.join('\n')));
        }

        wait(store.close());
        RawDatabase raw(dbPath(support));
        QCOMPARE(raw.value("PRAGMA user_version"), QStringLiteral("4"));
        QCOMPARE(raw.value("PRAGMA journal_mode"), QStringLiteral("wal"));
        QCOMPARE(indexNames(raw),
                 (QStringList{"history_entries_played_at_idx", "history_entries_track_key_idx"}));
    }

    // A file that is refused, or whose upgrade rolls back, is closed as it was found: not
    // switched to WAL, and no log or shared-memory file beside it.
    void refusedFilesAreLeftUntouched_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("negative version") << 2 << QStringList{"PRAGMA user_version = -1"};
        QTest::newRow("negative version in WAL mode")
            << 2 << QStringList{"PRAGMA journal_mode = WAL", "PRAGMA user_version = -1"};
        // The upgrade fails late, after the index was rebuilt.
        QTest::newRow("upgrade rolls back")
            << 1 << QStringList{"CREATE TABLE history_out_of_order (x)"};
    }

    // Compares the file byte for byte before and after a failed open. That catches changes no
    // query would show, such as a header switched to WAL or a page rewritten by a rollback.
    void refusedFilesAreLeftUntouched() {
        QFETCH(int, version);
        QFETCH(QStringList, changes);
        const QString support = freshSupport();
        const QString path = dbPath(support);
        writeOldFile(path, version);
        {
            RawDatabase raw(path);
            for (const QString& change : changes) {
                raw.exec(change);
            }
        }
        // Read after the block above has ended the raw connection's lifetime, so the bytes include
        // its changes. For the row in WAL mode, SQLite copies the log into the main file when the
        // last connection closes.
        const QByteArray before = readBytes(path);
        QVERIFY(!before.isEmpty());

        SongHistoryStore store([&] { return support; });
        // Catching by hand, because the text is checked as well as the type: the message must name
        // the file that was refused.
        try {
            wait(store.fetchRecent(10));
            QFAIL("no error");
        } catch (const SongHistoryStoreError& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(path), error.what());
        }
        QCOMPARE(readBytes(path), before);
        // A leftover file with one of these suffixes would be taken by SQLite as belonging to the
        // database on the next open.
        QVERIFY(!QFile::exists(path + "-wal"));
        QVERIFY(!QFile::exists(path + "-shm"));
        QVERIFY(!QFile::exists(path + "-journal"));
    }

    // A version above the current 4 can't be understood here, so the store must refuse the file
    // before creating anything. The listing of sqlite_master at the end proves that no table or
    // index was added beside "future".
    void newerVersionIsLeftAlone() {
        const QString support = freshSupport();
        QDir().mkpath(support + "/kov_station");
        {
            RawDatabase raw(dbPath(support));
            raw.exec("CREATE TABLE future (x)");
            raw.exec("PRAGMA user_version = 7");
        }
        SongHistoryStore store([&] { return support; });
        QVERIFY_THROWS_EXCEPTION(SongHistoryStoreError, wait(store.fetchRecent(1)));
        RawDatabase raw(dbPath(support));
        QCOMPARE(raw.value("PRAGMA user_version"), QStringLiteral("7"));
        QCOMPARE(raw.column("SELECT name FROM sqlite_master"), (QStringList{"future"}));
    }

    // Two ways to be unreadable: text without SQLite's header, and a correct 16-byte header
    // followed by 8192 bytes of rubbish. The second gets past a check of the magic string, so the
    // failure has to be noticed later.
    void unreadableFilesFailWithoutDamage_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not a database")
            << QByteArray("this is a text file, not SQLite\n").repeated(200);
        QByteArray header("SQLite format 3");
        // The magic string ends with a NUL that is part of the header. Constructing from a C
        // string stops before it, so it is appended separately.
        header.append('\0');
        QTest::newRow("corrupt database") << header + QByteArray(8192, '\xff');
    }

    // Uses a write as the first call, so the store would have a reason to modify the file. The
    // error must name the path, the content must be unchanged and no WAL files may remain.
    void unreadableFilesFailWithoutDamage() {
        QFETCH(QByteArray, content);
        const QString support = freshSupport();
        QDir().mkpath(support + "/kov_station");
        {
            QFile file(dbPath(support));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        SongHistoryStore store([&] { return support; });
        try {
            wait(store.recordPlay(play("a", "b", 1)));
            QFAIL("no error");
        } catch (const SongHistoryStoreError& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(dbPath(support)), error.what());
        }
        QFile file(dbPath(support));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        QVERIFY(!QFile::exists(dbPath(support) + "-wal"));
        QVERIFY(!QFile::exists(dbPath(support) + "-shm"));
    }

    // Pins down how typed text becomes an FTS5 expression: split at white space, drop double
    // quotes, skip repeated words, wrap each word in quotes with a star for prefix matching, and
    // join with AND. Text with no words gives an empty expression.
    void buildFtsQuery_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one word") << "kult"
                                  << "\"kult\"*";
        QTest::newRow("trim and split") << "  kult \t arahja\n"
                                        << "\"kult\"* AND \"arahja\"*";
        QTest::newRow("quotes removed") << "\"kult\" ar\"ah\"ja"
                                        << "\"kult\"* AND \"arahja\"*";
        QTest::newRow("only quotes") << "\"\" \""
                                     << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("white space only") << " \t\u00a0\u3000"
                                          << "";
        QTest::newRow("unicode spaces split") << "a\u00a0b\u2003c"
                                              << "\"a\"* AND \"b\"* AND \"c\"*";
        // Inside double quotes FTS5 reads AND, NEAR or a star as plain text, so typed operators
        // have no effect. The one AND without quotes is the joining one.
        QTest::newRow("operators stay words") << "kult AND NEAR(x) *^:"
                                              << "\"kult\"* AND \"AND\"* AND \"NEAR(x)\"* AND "
                                                 "\"*^:\"*";
        QTest::newRow("slash kept in the phrase") << "AC/DC"
                                                  << "\"AC/DC\"*";
        QTest::newRow("polish letters") << "Dżem Łódź"
                                        << "\"Dżem\"* AND \"Łódź\"*";
        // A NUL doesn't split words as a space does. It turns into a space within the one phrase,
        // so "ku" and "lt" must stand next to each other to match.
        QTest::newRow("NUL is a separator inside the phrase")
            << QStringLiteral("ku") + QChar(0) + "lt"
            << "\"ku lt\"*";
        QTest::newRow("a repeated word counts once") << "kult arahja kult \"kult\""
                                                     << "\"kult\"* AND \"arahja\"*";
        // Repeats are dropped, so 20000 copies of one word cost a single phrase instead of filling
        // up the word limit.
        QTest::newRow("a pasted page of one word")
            << QStringLiteral("a ").repeated(20000) << "\"a\"*";
        QStringList words;
        QStringList phrases;
        for (int i = 1; i <= 5000; ++i) {
            words << QStringLiteral("w%1").arg(i);
            // The expected text follows the constant, so changing the limit needs no change here
            // as long as it stays below 5000. Above that, this row would no longer test the cut.
            if (i <= SongHistoryStore::maxSearchWords) {
                phrases << QStringLiteral("\"w%1\"*").arg(i);
            }
        }
        QTest::newRow("words past the limit left out")
            << words.join(QLatin1Char(' ')) << phrases.join(QStringLiteral(" AND "));
    }

    void buildFtsQuery() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(SongHistoryStore::buildFtsQuery(text), expected);
    }

    // Records three plays one second apart and checks how words match through the store, from
    // prefixes and case to accents and dates.
    void searchFindsByWordsAndDates() {
        const QString support = freshSupport();
        SongHistoryStore store([&] { return support; });
        wait(store.recordPlay(play("AC/DC", "Highway to Hell", lateEvening)));
        wait(store.recordPlay(play("Kult", "Arahja", lateEvening + 1000)));
        wait(store.recordPlay(play("Dżem", "Wehikuł czasu", lateEvening + 2000)));

        // A search without words lists recent plays instead of finding nothing, with the limit of
        // 100 that searches have.
        QCOMPARE(wait(store.search("")), wait(store.fetchRecent(100)));
        QCOMPARE(wait(store.search("  \t ")), wait(store.fetchRecent(100)));
        QCOMPARE(titles(wait(store.search("ac/dc"))), (QStringList{"Highway to Hell"}));
        QCOMPARE(titles(wait(store.search("KUL"))), (QStringList{"Arahja"}));
        // Accents are ignored when matching, so plain "dzem" finds "Dżem".
        QCOMPARE(titles(wait(store.search("dzem"))), (QStringList{"Wehikuł czasu"}));
        QCOMPARE(titles(wait(store.search("\"arah\""))), (QStringList{"Arahja"}));
        QCOMPARE(titles(wait(store.search("kult KULT kult"))), (QStringList{"Arahja"}));
        // Both words occur in the history, but in different plays. One play has to match them all.
        QCOMPARE(titles(wait(store.search("kult hell"))), QStringList());
        // A lone hyphen is still a word to the query builder, although the tokenizer finds nothing
        // in it. It must give no results, alone or beside a word that matches, and must not fall
        // back to the recent list.
        QCOMPARE(titles(wait(store.search("-"))), QStringList());
        QCOMPARE(titles(wait(store.search("kult -"))), QStringList());
        // All three plays fall shortly after 00:30 on 6 March in Warsaw, while in UTC it is still
        // the 5th.
        QCOMPARE(wait(store.search("06.03.2024")).size(), 3);
    }

    void hostileSearchTextNeverFails_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes") << "\"\"\"a\"\"";
        QTest::newRow("fts operators") << "AND OR NOT NEAR( * ^ : + - ( ) { }";
        QTest::newRow("column filter") << "title:kult";
        QTest::newRow("NUL") << QString(QChar(0)) + "kult" + QChar(0);
        QTest::newRow("sql") << "'; DROP TABLE history_entries; --";
        QTest::newRow("ten thousand characters") << QString(10000, QLatin1Char('k'));
        QTest::newRow("many words") << QStringLiteral("kult ").repeated(2000);
        QString page;
        for (int i = 0; i < 16000; ++i) {
            page += QStringLiteral("a%1 ").arg(i);
        }
        QTest::newRow("a pasted page of distinct words") << page;
        QTest::newRow("lone surrogate") << QString(QChar(0xD800));
    }

    // The search result itself doesn't matter here. The search must not throw, and the listing
    // afterwards shows that the connection still works and the play is still there.
    void hostileSearchTextNeverFails() {
        QFETCH(QString, text);
        const QString support = freshSupport();
        SongHistoryStore store([&] { return support; });
        wait(store.recordPlay(play("Kult", "Arahja", 1)));
        wait(store.search(text));
        QCOMPARE(wait(store.fetchRecent(10)).size(), 1);
    }

    // Long histories are searched newest ids first; the answer must be the full query's.
    void searchOfALongHistoryMatchesTheFullQuery_data() {
        QTest::addColumn<int>("disorder");
        QTest::newRow("plays in time order") << 0;
        QTest::newRow("an old id moved to the newest time") << 1;
        QTest::newRow("a play recorded with the clock set back") << 2;
    }

    // Fills a history of 9000 plays, disturbs the order of ids and times as the row asks, and
    // compares the store's search with a plain SQL query that sorts all matches. A scan from the
    // newest ids that stops at 100 matches is right only if ids and times rise together, or if
    // exceptions are taken into account.
    void searchOfALongHistoryMatchesTheFullQuery() {
        QFETCH(int, disorder);
        const bool outOfOrder = disorder == 1;
        const QString support = freshSupport();
        SongHistoryStore store([&] { return support; });
        // This call makes the store create the current schema, and closing it leaves the file to
        // the raw connection that fills it.
        awaitBlocking(store.fetchRecent(1));
        awaitBlocking(store.close());
        {
            RawDatabase raw(dbPath(support));
            // One transaction for all 18000 inserts. Without it SQLite would commit after each
            // statement, which is far slower.
            raw.exec("BEGIN");
            const QStringList artists = {"Kult", "Hey", "Coma"};
            for (int i = 1; i <= 9000; ++i) {
                const QString artist = artists[i % 3];
                // Multiples of 97 give 92 rare titles. That is below the limit of 100, so a search
                // for "rzadki" can't stop early and has to reach the oldest plays.
                const QString title = i % 97 == 0 ? QStringLiteral("rzadki %1").arg(i)
                                                  : QStringLiteral("utwór %1").arg(i % 50);
                // Every tenth play shares its time with the one before.
                const qint64 playedAt = 1000000 + qint64(i - i % 10 / 9) * 1000;
                raw.exec(QStringLiteral("INSERT INTO history_entries (id, track_key, artist, "
                                        "title, reported_at, cover_art_url, played_date, "
                                        "played_at) VALUES (%1, '%2', '%2', '%3', '', NULL, '', "
                                        "%4)")
                             .arg(i)
                             .arg(artist, title)
                             .arg(playedAt));
                // The raw insert above doesn't reach the contentless index, so the same text goes
                // in here under the entry's id.
                raw.exec(QStringLiteral("INSERT INTO history_fts (rowid, track_key, artist, "
                                        "title, reported_at, played_date) VALUES (%1, '%2', "
                                        "'%2', '%3', '', '')")
                             .arg(i)
                             .arg(artist, title));
            }
            raw.exec("COMMIT");
        }
        // The export's listing has no limit.
        QCOMPARE(wait(store.fetchAll()).size(), 9000);
        if (outOfOrder) {
            // The filled plays end at 10000000, so 99000000 makes play 12 the newest of all while
            // its id stays among the lowest.
            HistoryPlay moved = play("Kult", "rzadki przeniesiony", 99000000);
            wait(store.updatePlay(12, moved));
        }
        if (disorder == 2) {
            // Played among the first thousand, recorded last: every play since is newer.
            QCOMPARE(wait(store.recordPlay(play("Kult", "utwór 7 wstecz", 1500000))), 9001);
        }

        for (const QString& text :
             {"kult", "hey utwór", "rzadki", "kult rzadki", "utwór 7", "brak"}) {
            QStringList expected;
            {
                RawDatabase raw(dbPath(support));
                // The reference answer: all matches, sorted by time and then id, cut at 100. The
                // expression is pasted between single quotes, so the texts in the loop must not
                // contain an apostrophe.
                expected = raw.column(
                    "SELECT e.id FROM history_fts f JOIN history_entries e ON e.id = f.rowid "
                    "WHERE history_fts MATCH '" +
                    SongHistoryStore::buildFtsQuery(text) +
                    "' ORDER BY e.played_at DESC, e.id DESC LIMIT 100");
            }
            QStringList ids;
            for (const SongHistoryRecord& record : wait(store.search(text))) {
                ids << QString::number(record.id);
            }
            QCOMPARE(ids, expected);
            // Makes sure the moved play really leads the results, so the comparison above can't
            // pass with the disorder having no effect.
            if (outOfOrder && text == QLatin1String("kult")) {
                QCOMPARE(ids.value(0), QStringLiteral("12"));
            }
        }
    }

    // A search a newer one outdated stops, before it begins or while it runs, and leaves the
    // connection as it was for the next one.
    void staleSearchesStop_data() {
        QTest::addColumn<int>("freshAsks");
        QTest::newRow("stale before it begins") << 0;
        QTest::newRow("stale while it runs") << 1;
    }

    // Works on HistoryDatabase directly, because the callback that tells a search it is outdated
    // is passed in there and its calls can be counted.
    void staleSearchesStop() {
        QFETCH(int, freshAsks);
        const QString support = freshSupport();
        const QString path = dbPath(support);
        HistoryDatabase db;
        db.open(QFileInfo(path).absolutePath(), path);
        for (int i = 1; i <= 600; ++i) {
            db.recordPlay(play("Kult", QStringLiteral("Arahja %1").arg(i), i * 1000));
        }
        int asks = 0;
        // The callback answers "outdated" once it has been asked freshAsks times. With 0 the first
        // question stops the search. With 1 the first answer lets it go on and the second stops
        // it, so a search over 600 matches has to ask at least twice.
        QVERIFY_THROWS_EXCEPTION(SongHistorySearchSuperseded, db.searchFts("\"kult\"*", 100, [&] {
            return asks++ >= freshAsks;
        }));
        QVERIFY(asks > freshAsks);
        // The same connection must give a full answer right after the interrupted search, with no
        // leftover abort and the newest play first.
        const QList<SongHistoryRecord> found = db.searchFts("\"kult\"*", 100);
        QCOMPARE(found.size(), 100);
        QCOMPARE(found.first().title, QStringLiteral("Arahja 600"));
        // Nothing is asked once the search is done.
        const int asked = asks;
        db.recordPlay(play("Kult", "Arahja 601", 601000));
        QCOMPARE(db.searchFts("\"arahja\"*", 1).value(0).title, QStringLiteral("Arahja 601"));
        // Neither the write nor the search above was given a callback. If the old one were still
        // attached to the connection, the count would have risen.
        QCOMPARE(asks, asked);
    }

    // Through the store: of two searches sent together, the first is answered or outdated, and
    // the second is answered.
    void aNewerSearchOutdatesTheOlder() {
        const QString support = freshSupport();
        SongHistoryStore store([&] { return support; });
        wait(store.recordPlay(play("Kult", "Arahja", 1000)));
        wait(store.recordPlay(play("Hey", "Teksański", 2000)));
        // Started but not awaited, so the second search is sent while this one may still be
        // pending.
        QCoro::Task<QList<SongHistoryRecord>> older = store.search("kult");
        QCOMPARE(titles(wait(store.search("hey"))), (QStringList{"Teksański"}));
        // Which of the two happens depends on timing, so both outcomes pass. A wrong result or
        // another kind of exception doesn't.
        try {
            QCOMPARE(titles(wait(std::move(older))), (QStringList{"Arahja"}));
        } catch (const SongHistorySearchSuperseded&) {
        }
    }

    // Checks the order of the listing and that likes belong to the track key and not to a single
    // play, so both plays of one track show the same like.
    void listingOrderAndLikes() {
        const QString support = freshSupport();
        SongHistoryStore store([&] { return support; });
        const qint64 first = wait(store.recordPlay(play("Kult", "Arahja", 5000)));
        const qint64 second = wait(store.recordPlay(play("kult", "arahja", 5000)));
        // Recorded last but played earliest, so it has the highest id and must still come last:
        // time counts before id.
        const qint64 third = wait(store.recordPlay(play("Kult", "Arahja", 1000)));
        QVERIFY(second > first);

        QList<SongHistoryRecord> recent = wait(store.fetchRecent(10));
        // Same time: the higher id first.
        QCOMPARE(recent[0].id, second);
        QCOMPARE(recent[1].id, first);
        QCOMPARE(recent[2].id, third);
        QCOMPARE(wait(store.fetchRecent(2)).size(), 2);

        const QString key = QStringLiteral("Kult") + QChar(0) + "Arahja";
        wait(store.setLiked(key, true));
        wait(store.setLiked(key, true));
        // A like needs no play in the history. The key is stored and returned, and it matches no
        // listed record.
        wait(store.setLiked("never played", true));
        recent = wait(store.fetchRecent(10));
        QCOMPARE(recent[0].liked, false);  // different case: a different track
        QCOMPARE(recent[1].liked, true);
        QCOMPARE(recent[2].liked, true);
        QCOMPARE(wait(store.fetchLikedTrackKeys()), (QSet<QString>{key, "never played"}));
        // The export's listing: the same order and likes.
        QCOMPARE(wait(store.fetchAll()), recent);

        wait(store.setLiked(key, false));
        // Removing a like that isn't there is no error, just as setting the same like twice above
        // leaves one key.
        wait(store.setLiked("not liked at all", false));
        for (const SongHistoryRecord& record : wait(store.fetchRecent(10))) {
            QVERIFY(!record.liked);
        }
    }

    // An update must replace the play's text in the index as well as its row, or the old title
    // would go on finding it.
    void updateReplacesTheIndexedText() {
        const QString support = freshSupport();
        SongHistoryStore store([&] { return support; });
        const qint64 id = wait(store.recordPlay(play("Radio KOV", "Kawiarnia", 1000)));
        HistoryPlay corrected = play("Republika", "Telefony", 2000);
        corrected.coverArtUrl = QStringLiteral("https://covers.test/1.jpg");
        wait(store.updatePlay(id, corrected));

        QVERIFY(wait(store.search("kawiarnia")).isEmpty());
        const QList<SongHistoryRecord> found = wait(store.search("telefony"));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].id, id);
        QCOMPARE(found[0].coverArtUrl, std::optional<QString>("https://covers.test/1.jpg"));
        QCOMPARE(found[0].playedAt, 2000);

        // A play that no longer exists is not resurrected in the index.
        wait(store.clearHistory());
        // The row is gone by now, so the update changes nothing in the table. It must not insert
        // an index row either, because that would point to no play.
        wait(store.updatePlay(id, corrected));
        wait(store.close());
        RawDatabase raw(dbPath(support));
        QCOMPARE(raw.value("SELECT count(*) FROM history_fts"), QStringLiteral("0"));
    }

    // Clearing empties the plays, the index and the likes, but not the id sequence. A caller still
    // holding an old id can therefore never hit a newer play with it.
    void clearRemovesEverythingAndIdsKeepRising() {
        const QString support = freshSupport();
        SongHistoryStore store([&] { return support; });
        wait(store.recordPlay(play("a", "b", 1)));
        const qint64 last = wait(store.recordPlay(play("c", "d", 2)));
        wait(store.setLiked("x", true));
        wait(store.clearHistory());
        QVERIFY(wait(store.fetchRecent(10)).isEmpty());
        QVERIFY(wait(store.search("b")).isEmpty());
        QVERIFY(wait(store.fetchLikedTrackKeys()).isEmpty());
        QVERIFY(wait(store.recordPlay(play("e", "f", 3))) > last);
    }

    // Closing twice does no harm, and a closed store isn't finished: the next call opens the file
    // again and finds the play.
    void closeThenReopen() {
        const QString support = freshSupport();
        SongHistoryStore store([&] { return support; });
        wait(store.recordPlay(play("a", "b", 1)));
        wait(store.close());
        wait(store.close());
        QCOMPARE(wait(store.fetchRecent(10)).size(), 1);
    }

    // Starts three calls on an unopened store before waiting for any of them. The listing must
    // already contain the play, so the calls also take effect in the order they were made.
    void callsStartedTogetherShareTheFirstOpen() {
        const QString support = freshSupport();
        SongHistoryStore store([&] { return support; });
        auto recording = store.recordPlay(play("a", "b", 1));
        auto listing = store.fetchRecent(10);
        auto liking = store.setLiked("a", true);
        QCOMPARE(wait(std::move(recording)), 1);
        QCOMPARE(wait(std::move(listing)).size(), 1);
        wait(std::move(liking));
    }

    void playedDateSearchString_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint64>("playedAt");
        QTest::addColumn<QString>("expected");
        QTest::newRow("epoch in UTC") << QByteArray("UTC") << qint64(0) << "1970-01-01 01.01.1970";
        QTest::newRow("UTC evening") << QByteArray("UTC") << lateEvening << "2024-03-05 05.03.2024";
        QTest::newRow("already tomorrow in Warsaw")
            << QByteArray("Europe/Warsaw") << lateEvening << "2024-03-06 06.03.2024";
        // Years below 1000 are padded to four digits in both forms, so the date keeps a fixed
        // width.
        QTest::newRow("year padded")
            << QByteArray("UTC")
            << QDateTime(QDate(987, 6, 5), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch()
            << "0987-06-05 05.06.0987";
    }

    // Sets its own zone for each row, and init puts Warsaw back before the next run. The leading
    // :: is needed because this slot has the same name as the function under test and hides it
    // inside the class.
    void playedDateSearchString() {
        QFETCH(QByteArray, zone);
        QFETCH(qint64, playedAt);
        QFETCH(QString, expected);
        setZone(zone.constData());
        QCOMPARE(::playedDateSearchString(playedAt), expected);
    }

    // An empty QVariant stands for SQL NULL. NULL is accepted for the cover, the date text and the
    // like, and refused for the id. A value of the wrong type fails even where it could be
    // converted, as with the text "1" for an id.
    void fromRowIsStrict_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("fails");
        QTest::newRow("id as text") << "id" << QVariant("1") << true;
        QTest::newRow("id NULL") << "id" << QVariant() << true;
        QTest::newRow("title as integer") << "title" << QVariant(qint64(5)) << true;
        QTest::newRow("played_at as real") << "played_at" << QVariant(1.5) << true;
        QTest::newRow("cover NULL is none") << "cover_art_url" << QVariant() << false;
        QTest::newRow("cover as integer") << "cover_art_url" << QVariant(qint64(1)) << true;
        QTest::newRow("played_date NULL is empty") << "played_date" << QVariant() << false;
        QTest::newRow("liked NULL is false") << "liked" << QVariant() << false;
    }

    void fromRowIsStrict() {
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        QFETCH(bool, fails);
        // A row that is valid in all nine columns. Exactly one is replaced below, so a failure can
        // be traced to that column.
        QVariantMap row{{"id", qint64(7)},    {"track_key", "k"},       {"artist", "a"},
                        {"title", "t"},       {"reported_at", ""},      {"cover_art_url", "u"},
                        {"played_date", "d"}, {"played_at", qint64(9)}, {"liked", qint64(1)}};
        row.insert(column, value);
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(SongHistoryStoreError, SongHistoryRecord::fromRow(row));
            // A missing column has to fail as well. For the cover this is the difference between
            // NULL, which means there is none, and a result that lacks the column altogether.
            row.remove(column);
            QVERIFY_THROWS_EXCEPTION(SongHistoryStoreError, SongHistoryRecord::fromRow(row));
            return;
        }
        const SongHistoryRecord record = SongHistoryRecord::fromRow(row);
        QCOMPARE(record.id, 7);
        if (column == "cover_art_url") {
            QVERIFY(!record.coverArtUrl);
        } else if (column == "played_date") {
            QCOMPARE(record.playedDate, QString());
        } else if (column == "liked") {
            QVERIFY(!record.liked);
        }
    }

    // Lets a separate process write to the history, kills it without warning and checks that plays
    // and index still agree. Both must be written in one transaction for this to hold at whatever
    // moment the kill comes.
    void killedWriterLeavesAConsistentFile() {
        const QString support = freshSupport();
        QProcess writer;
        writer.setProgram(QStringLiteral(HISTORY_WRITER_PATH));
        writer.setArguments({support});
        writer.start();
        QVERIFY(writer.waitForStarted());
        // Let it write a few hundred plays, then kill it mid-stream.
        QByteArray progress;
        // The condition is evaluated again and again, and each read empties the pipe, so the
        // output is added up in a variable outside the macro. Three lines of output must arrive
        // within 60 seconds.
        QTRY_VERIFY_WITH_TIMEOUT((progress += writer.readAllStandardOutput()).count('\n') >= 3,
                                 60000);
        writer.kill();
        QVERIFY(writer.waitForFinished());

        {
            RawDatabase raw(dbPath(support));
            QCOMPARE(raw.value("PRAGMA integrity_check"), QStringLiteral("ok"));
            // FTS5's own command for checking the index structure, which raises an error if it is
            // damaged. A contentless index has no text to compare with the table, so the next
            // check matches the ids on both sides.
            raw.exec("INSERT INTO history_fts(history_fts, rank) VALUES('integrity-check', 0)");
            QCOMPARE(raw.column("SELECT rowid FROM history_fts ORDER BY rowid"),
                     raw.column("SELECT id FROM history_entries ORDER BY id"));
            // Without this the test could pass on a file in which hardly anything had been
            // written.
            QVERIFY(raw.value("SELECT count(*) FROM history_entries").toInt() > 10);
        }
        // The store itself must also be able to open the file the killed process left behind, and
        // find plays in it.
        SongHistoryStore store([&] { return support; });
        QVERIFY(!wait(store.search("kult")).isEmpty());
    }
};

// Supplies a main with a QCoreApplication and no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestSongHistoryStore)
#include "tst_song_history_store.moc"
