/*
 * Drives a history feed against a real SQLite file in a temporary directory and a clock moved by
 * hand. Each test builds a Harness, which writes the starting plays and then creates and loads the
 * feed. The test acts through the feed and compares what it lists with what a second database
 * connection reads from the file. The same second connection is used to damage the history behind
 * the feed's back, with triggers that refuse writes or a dropped table. Tests share only the time
 * zone set at the start.
 */
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

#include "async/manual_clock.h"
#include "history/song_history_store.h"
#include "history/song_history_store_error.h"
#include "history_close.h"
#include "history_fixture.h"
#include "history_rows.h"
#include "message_capture.h"
#include "model_topics.h"
#include "player/history_feed.h"
#include "player/now_playing_tracker.h"
#include "station_answers.h"
#include "wait_for.h"

using namespace std::chrono_literals;

namespace QTest {
// Lets a failed QCOMPARE print the optional's value. Qt Test frees the returned string with
// delete[], so the empty case has to return a qstrdup copy and not the literal itself.
template <>
inline char* toString(const std::optional<qint64>& value) {
    return value ? QTest::toString(*value) : qstrdup("nullopt");
}
}  // namespace QTest
// Needed for the mode column of searchModes_data, which passes through Qt's metatype system.
Q_DECLARE_METATYPE(HistoryQueryMode)

namespace {

using namespace station;
using namespace history_rows;

/// A history feed on a manual clock and a real history in a temporary directory, loaded as the
/// model loads it (a history that cannot be opened leaves an empty feed).
class Harness {
public:
    // The plays must be in the history before the feed loads, as that is when it picks them up.
    // The outcome is kept for started(), which each test checks right after construction, because
    // a QVERIFY in here could not end the calling test.
    explicit Harness(const Preload& preload = {}, bool historyIsAFile = false) {
        const QString history = dir.filePath(QStringLiteral("history"));
        preloaded = prepareHistory(history, preload, start, historyIsAFile);
        // The path is captured by value, so the callback does not depend on the local string,
        // which is gone once the constructor returns.
        feed = std::make_unique<HistoryFeed>(clock, [history] { return history; });
        // Construction has to complete even when loading fails: failedRefreshStopsLoading works
        // with the feed that is left after that.
        try {
            awaitBlocking(feed->load());
        } catch (...) {
            loadFailed = true;
        }
    }

    // The feed goes first, then the clock moves on, then the stores are waited for. All of this
    // happens before the members are destroyed, so the directory, which QTemporaryDir deletes in
    // its destructor, is still there while the history closes.
    ~Harness() {
        feed.reset();
        clock.advance(1h);
        historyStoresClosed();
    }

    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    bool started() const { return preloaded; }

    /// Records `title` by `artist` as heard ten seconds after the last play, as a poll of the
    /// tracker hands it over.
    bool play(const QString& title, const QString& artist) {
        // Time moves before the play is recorded, so each call reports a later moment than the one
        // before and the newest-first order is never left to chance.
        clock.advance(10s);
        const NowPlaying record(title, artist, {}, {});
        // An exception turns into false, so QVERIFY around the call fails the test at the line
        // that made the play.
        try {
            awaitBlocking(
                feed->recordPlay(record, std::nullopt, NowPlayingTracker::coverTrackKey(record)));
        } catch (...) {
            return false;
        }
        return true;
    }

    QString databasePath() const {
        return dir.filePath(QStringLiteral("history/kov_station/history.db"));
    }

    /// The first column of `sql` on the history file, read over a second connection.
    QStringList sql(const QString& query) const {
        // Opened anew for each query, so the answer comes from what has been committed to the file
        // and not from anything the feed holds in memory.
        RawDatabase raw(databasePath());
        return raw.column(query);
    }
    int rows() const {
        return sql(QStringLiteral("SELECT count(*) FROM history_entries")).value(0).toInt();
    }
    // Plays with the same time are ordered by id, which makes the expected order unambiguous.
    QList<qint64> newestIds(int limit) const {
        return ids(
            sql(QStringLiteral("SELECT id FROM history_entries ORDER BY played_at DESC, id DESC "
                               "LIMIT %1")
                    .arg(limit)));
    }

    MessageCapture log;  // first, so that it sees everything the feed logs
    bool preloaded = true;
    bool loadFailed = false;
    QTemporaryDir dir;
    // Must stay above clock, which is built from it: members are initialised in the order of their
    // declaration. The tests also count back from this moment to place their stored plays.
    const QDateTime start = freshStart();
    ManualClock clock{start};
    // A pointer, because the feed may only be created once the history is prepared and has to be
    // destroyed before the rest of the harness.
    std::unique_ptr<HistoryFeed> feed;
};

}  // namespace

class TestHistoryFeed : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Times typed into the search are local: fix the zone.
        qputenv("TZ", "Europe/Warsaw");
        // Changing the environment alone is not enough: tzset makes the C library read TZ again.
        tzset();
    }

    // --- the list, search and jump

    void listKeepsTheNewestThirty_data() {
        QTest::addColumn<int>("preloaded");
        QTest::addColumn<int>("newPlays");
        QTest::newRow("31 new plays") << 0 << 31;
        QTest::newRow("30 new plays") << 0 << 30;
        // Loading lists all 40 stored plays. The first new play then cuts the list to 30, so it
        // gets shorter while the history grows to 41.
        QTest::newRow("40 stored, one new play") << 40 << 1;
    }
    void listKeepsTheNewestThirty() {
        QFETCH(int, preloaded);
        QFETCH(int, newPlays);
        const Preload preload = [&](SongHistoryStore& store, const QDateTime& start) {
            // Counts down so that the oldest play is stored first: Track 40 lies 3600 + 60 * 40 =
            // 6000 seconds before the start, Track 1 only 3660.
            for (int i = preloaded; i > 0; --i) {
                awaitBlocking(store.recordPlay(stored(QStringLiteral("Old"),
                                                      QStringLiteral("Track %1").arg(i),
                                                      start.addSecs(-3600 - 60 * i))));
            }
        };
        Harness h(preload);
        QVERIFY(h.started());
        QCOMPARE(h.feed->entries().size(), preloaded);
        for (int i = 1; i <= newPlays; ++i) {
            QVERIFY(h.play(QStringLiteral("Song %1").arg(i), QStringLiteral("Band")));
        }
        // The limit of 30 belongs to the list alone; the file keeps every play, 31 of them in the
        // first row of the table.
        QCOMPARE(h.rows(), preloaded + newPlays);
        QCOMPARE(h.feed->entries().size(), 30);
        QCOMPARE(ids(h.feed->entries()), h.newestIds(30));
        QCOMPARE(h.feed->entries().first().trackKey(),
                 key(QStringLiteral("Band"), QStringLiteral("Song %1").arg(newPlays)));
    }

    void searchModes_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<HistoryQueryMode>("mode");
        QTest::addColumn<int>("listed");
        QTest::addColumn<int>("target");  // -1: none
        // 117 fillers ten days back around midnight, then Band plays yesterday at 09:00,
        // 14:25 and 18:00; listed newest first.
        // "{yesterday}" stands for the day before the model's start, as d.M.yyyy.
        const QString yesterday = QStringLiteral("{yesterday}");
        // The counts follow from 117 + 3 = 120 stored plays. The recent list stops at 100, a text
        // search filters down to the 3 by Band, and a time or date search lists all 120, since it
        // jumps to an entry instead of filtering.
        QTest::newRow("empty") << "" << HistoryQueryMode::recent << 100 << -1;
        QTest::newRow("blanks") << "   " << HistoryQueryMode::recent << 100 << -1;
        QTest::newRow("tab and new line") << " \t\n " << HistoryQueryMode::recent << 100 << -1;
        QTest::newRow("wide spaces and a byte-order mark")
            << QStringLiteral("\u3000\uFEFF\u00A0") << HistoryQueryMode::recent << 100 << -1;
        QTest::newRow("text") << "band" << HistoryQueryMode::text << 3 << -1;
        QTest::newRow("text, padded") << "  Band " << HistoryQueryMode::text << 3 << -1;
        // Band's plays stand at index 0 (18:00), 1 (14:25) and 2 (09:00). The time 14:30 is five
        // minutes from the second, so the target is 1, and 9:10 in the next row leads to 2.
        QTest::newRow("time near a play") << "14:30" << HistoryQueryMode::time << 120 << 1;
        QTest::newRow("time, padded") << " 9:10 " << HistoryQueryMode::time << 120 << 2;
        // The fillers end at 01:56 and Band's first play is at 09:00, so nothing is near enough.
        // The mode is still time and the list is still shown, only without a target.
        QTest::newRow("time without a play") << "5:00" << HistoryQueryMode::time << 120 << -1;
        // A day without a time points at its newest play, here the one at 18:00. With 14:20 added,
        // the last row lands on 14:25 instead.
        QTest::newRow("yesterday") << "wczoraj" << HistoryQueryMode::date << 120 << 0;
        QTest::newRow("date") << yesterday << HistoryQueryMode::date << 120 << 0;
        QTest::newRow("date and time")
            << yesterday + QStringLiteral(" 14:20") << HistoryQueryMode::date << 120 << 1;
    }
    void searchModes() {
        QFETCH(QString, query);
        QFETCH(HistoryQueryMode, mode);
        QFETCH(int, listed);
        QFETCH(int, target);
        const Preload preload = [](SongHistoryStore& store, const QDateTime& start) {
            const QDateTime fillers(start.date().addDays(-10), QTime(0, 0));
            for (int i = 0; i < 117; ++i) {
                awaitBlocking(store.recordPlay(stored(QStringLiteral("Filler"),
                                                      QStringLiteral("Track %1").arg(i),
                                                      fillers.addSecs(60 * i))));
            }
            const QDate day = start.date().addDays(-1);
            for (const QTime& time : {QTime(9, 0), QTime(14, 25), QTime(18, 0)}) {
                awaitBlocking(store.recordPlay(stored(QStringLiteral("Band"),
                                                      QStringLiteral("At %1").arg(time.hour()),
                                                      QDateTime(day, time))));
            }
        };
        Harness h(preload);
        QVERIFY(h.started());
        // The table is filled before a harness exists, so the real date can only be put in here.
        query.replace(QStringLiteral("{yesterday}"),
                      h.start.date().addDays(-1).toString(QStringLiteral("d.M.yyyy")));
        QCOMPARE(h.feed->entries().size(), 100);
        QCOMPARE(h.feed->queryMode(), HistoryQueryMode::recent);

        // The query is handed back exactly as typed, padding included, even though surrounding
        // blanks play no part in choosing the mode.
        awaitBlocking(h.feed->setSearchQuery(query));
        QCOMPARE(h.feed->searchQuery(), query);
        QCOMPARE(h.feed->queryMode(), mode);
        QVERIFY(!h.feed->isLoading());
        QCOMPARE(h.feed->entries().size(), listed);
        QCOMPARE(h.feed->targetIndex().value_or(-1), target);
        // Only a text search filters. In the other modes the entries have to be the newest of the
        // whole history, in the same order as in the file.
        if (mode == HistoryQueryMode::text) {
            for (const NowPlayingHistoryEntry& entry : h.feed->entries()) {
                QCOMPARE(entry.nowPlaying().artist(), QStringLiteral("Band"));
            }
        } else {
            QCOMPARE(ids(h.feed->entries()), h.newestIds(listed));
        }
        // Entries rebuilt from the store carry the stored fields.
        const NowPlayingHistoryEntry& newest = h.feed->entries().first();
        // The newest play was at 18:00 but was reported as 12:00, so a value worked out from
        // playedAt would be caught here.
        QCOMPARE(newest.reportedAt(), QStringLiteral("12:00"));
        QCOMPARE(newest.nowPlaying().reportedAt(), QStringLiteral("12:00"));
        QVERIFY(newest.nowPlaying().raw().isEmpty());
        QCOMPARE(newest.playedDate(), playedDateSearchString(newest.playedAt()));
    }

    void newPlayWhileSearching_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<bool>("matches");
        QTest::newRow("new play outside the result") << "Tune"
                                                     << "Group" << false;
        QTest::newRow("new play inside the result") << "Fresh"
                                                    << "Band" << true;
    }
    void newPlayWhileSearching() {
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(bool, matches);
        const Preload preload = [](SongHistoryStore& store, const QDateTime& start) {
            awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Band"), QStringLiteral("One"), start.addSecs(-900))));
            awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Other"), QStringLiteral("Two"), start.addSecs(-600))));
            awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Band"), QStringLiteral("Three"), start.addSecs(-300))));
        };
        Harness h(preload);
        QVERIFY(h.started());
        awaitBlocking(h.feed->setSearchQuery(QStringLiteral("Band")));
        QCOMPARE(h.feed->entries().size(), 2);

        // Fresh by Band has to join the result at once and Tune by Group has to stay out of it;
        // neither may end the search.
        QVERIFY(h.play(title, artist));
        QCOMPARE(h.rows(), 4);
        QCOMPARE(h.feed->searchQuery(), QStringLiteral("Band"));
        QCOMPARE(h.feed->queryMode(), HistoryQueryMode::text);
        QVERIFY(!h.feed->isLoading());
        // The file is asked by artist, independently of the feed's own search. It gives two ids
        // when the new play does not match and three when it does.
        QCOMPARE(ids(h.feed->entries()),
                 ids(h.sql(QStringLiteral("SELECT id FROM history_entries WHERE artist = 'Band' "
                                          "ORDER BY played_at DESC"))));
        QCOMPARE(h.feed->entries().first().trackKey() == key(artist, title), matches);
        // The new play goes on, hidden from the result or not.
        QVERIFY(h.play(title, artist));
        QCOMPARE(h.rows(), 4);
    }

    // --- likes

    void likeMarksEveryPlayOfTheTrack() {
        // BAND is there because keys keep letter case, so its play must not be marked. Other comes
        // last so that playing Band's Song next starts a new entry instead of continuing the
        // stored one.
        const Preload preload = [](SongHistoryStore& store, const QDateTime& start) {
            awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Band"), QStringLiteral("Song"), start.addSecs(-900))));
            awaitBlocking(store.recordPlay(
                stored(QStringLiteral("BAND"), QStringLiteral("Song"), start.addSecs(-600))));
            awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Band"), QStringLiteral("Song"), start.addSecs(-300))));
            awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Other"), QStringLiteral("Tune"), start.addSecs(-120))));
        };
        Harness h(preload);
        QVERIFY(h.started());
        QVERIFY(h.feed->likedTrackKeys().isEmpty());

        QVERIFY(h.play(QStringLiteral("Song"), QStringLiteral("Band")));
        const QString track = key(QStringLiteral("Band"), QStringLiteral("Song"));
        QCOMPARE(h.feed->entries().size(), 5);

        // Reads the current entries on each call, in list order, so one comparison covers both
        // which entries are liked and where they stand.
        const auto likedFlags = [&] {
            QList<bool> flags;
            for (const NowPlayingHistoryEntry& entry : h.feed->entries()) {
                flags << entry.liked();
            }
            return flags;
        };
        awaitBlocking(h.feed->toggleLike(track));
        QVERIFY(h.feed->likedTrackKeys().contains(track));
        QCOMPARE(h.feed->likedTrackKeys(), QSet<QString>{track});
        // The key has a NUL between artist and title, so it is compared in hex, where all of its
        // bytes show.
        QCOMPARE(h.sql(QStringLiteral("SELECT hex(track_key) FROM liked_tracks")),
                 QStringList{hex(track)});
        // Newest first: Band/Song (now), Other, Band/Song, BAND/Song, Band/Song.
        QCOMPARE(likedFlags(), (QList<bool>{true, false, true, false, true}));

        // A later play of a liked track is listed liked at once.
        QVERIFY(h.play(QStringLiteral("Between"), QStringLiteral("Group")));
        QVERIFY(h.play(QStringLiteral("Song"), QStringLiteral("Band")));
        QCOMPARE(likedFlags(), (QList<bool>{true, false, true, false, true, false, true}));

        awaitBlocking(h.feed->toggleLike(track));
        QVERIFY(!h.feed->likedTrackKeys().contains(track));
        QVERIFY(h.feed->likedTrackKeys().isEmpty());
        QCOMPARE(h.sql(QStringLiteral("SELECT count(*) FROM liked_tracks")), QStringList{"0"});
        QCOMPARE(likedFlags(), QList<bool>(7, false));
    }

    // A like the store refuses would be gone after a restart: the heart, the list and the store
    // must agree on what is kept.
    void refusedLikeIsUndone_data() {
        QTest::addColumn<bool>("likedBefore");
        QTest::newRow("like refused") << false;
        QTest::newRow("unlike refused") << true;
    }
    void refusedLikeIsUndone() {
        QFETCH(bool, likedBefore);
        const Preload preload = [](SongHistoryStore& store, const QDateTime& start) {
            awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Band"), QStringLiteral("Song"), start.addSecs(-600))));
            awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Other"), QStringLiteral("Tune"), start.addSecs(-300))));
        };
        Harness h(preload);
        QVERIFY(h.started());
        QVERIFY(h.play(QStringLiteral("Song"), QStringLiteral("Band")));
        const QString track = key(QStringLiteral("Band"), QStringLiteral("Song"));
        const auto likedFlags = [&] {
            QList<bool> flags;
            for (const NowPlayingHistoryEntry& entry : h.feed->entries()) {
                flags << entry.liked();
            }
            return flags;
        };
        const auto storedLikes = [&] {
            return h.sql(QStringLiteral("SELECT hex(track_key) FROM liked_tracks"));
        };
        // This like goes through the feed while the store still accepts it, so feed and store
        // agree before anything is refused.
        if (likedBefore) {
            awaitBlocking(h.feed->toggleLike(track));
        }
        QCOMPARE(h.feed->likedTrackKeys().contains(track), likedBefore);
        const QList<bool> flagsBefore = likedFlags();
        // The list is the new play, Other, and the older play of the same song, so the first and
        // last flags change together.
        QCOMPARE(flagsBefore, (QList<bool>{likedBefore, false, likedBefore}));
        QCOMPARE(storedLikes(), likedBefore ? QStringList{hex(track)} : QStringList());

        // The disk takes nothing more for the liked tracks, the rest of the history still works.
        RawDatabase(h.databasePath())
            .exec(QStringLiteral("CREATE TRIGGER refuse_like BEFORE INSERT ON liked_tracks "
                                 "BEGIN SELECT RAISE(ABORT, 'disk refused the like'); END;"
                                 "CREATE TRIGGER refuse_unlike BEFORE DELETE ON liked_tracks "
                                 "BEGIN SELECT RAISE(ABORT, 'disk refused the unlike'); END;"));
        // Attached only now, with the log emptied as well, so that the topics and lines checked
        // below come from the refused press and not from the preparation.
        ModelTopics topics(*h.feed);
        h.log.clear();
        // The feed deals with the refusal itself by undoing and logging it, so the caller gets no
        // exception.
        QVERIFY_THROWS_NO_EXCEPTION(awaitBlocking(h.feed->toggleLike(track)));

        QCOMPARE(h.feed->likedTrackKeys().contains(track), likedBefore);
        QCOMPARE(h.feed->likedTrackKeys(), likedBefore ? QSet<QString>{track} : QSet<QString>());
        QCOMPARE(likedFlags(), flagsBefore);
        QCOMPARE(storedLikes(), likedBefore ? QStringList{hex(track)} : QStringList());
        // The heart has to be told even though the set of likes ends up as it was, or it could go
        // on showing the refused state.
        QVERIFY(topics.count(QStringLiteral("likes")) > 0);
        const QString logged =
            QStringLiteral(
                "[history] %1 not saved, undone: track=Band\\u0000Song "
                "error=")
                .arg(likedBefore ? QStringLiteral("unlike") : QStringLiteral("like"));
        // Messages without the history tag are left out, so the count below demands exactly one
        // line about the refusal. That check also ends the test before lines[0] could be read from
        // an empty list.
        QStringList lines;
        for (const QString& line : h.log.lines()) {
            if (line.startsWith(QStringLiteral("[history] "))) {
                lines << line;
            }
        }
        QCOMPARE(lines.size(), 1);
        // Both trigger messages begin with "disk refused", so one check shows for either case that
        // the store's own reason reached the log.
        QVERIFY2(lines[0].startsWith(logged) && lines[0].contains(QStringLiteral("disk refused")),
                 qPrintable(lines[0]));

        // A later play of the same track keeps the answer the store gave.
        QVERIFY(h.play(QStringLiteral("Song"), QStringLiteral("Band")));
        QCOMPARE(h.feed->likedTrackKeys().contains(track), likedBefore);
        QCOMPARE(likedFlags().first(), likedBefore);

        // Once the store takes it again, the same press goes through.
        RawDatabase(h.databasePath())
            .exec(QStringLiteral("DROP TRIGGER refuse_like; DROP TRIGGER refuse_unlike;"));
        // Because the failed press was undone, this one is the same request again: a like where
        // there was none, an unlike where there was one.
        awaitBlocking(h.feed->toggleLike(track));
        QCOMPARE(h.feed->likedTrackKeys().contains(track), !likedBefore);
        QCOMPARE(storedLikes(), likedBefore ? QStringList() : QStringList{hex(track)});
        QCOMPARE(likedFlags().first(), !likedBefore);
    }

    // --- clearing

    void clearHistoryResetsEverything() {
        const Preload preload = [](SongHistoryStore& store, const QDateTime& start) {
            awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Other"), QStringLiteral("Tune"), start.addSecs(-600))));
            awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Band"), QStringLiteral("Song"), start.addSecs(-300))));
            // Set in the store before the feed loads, so clearing has a stored like to remove and
            // not only plays.
            awaitBlocking(
                store.setLiked(key(QStringLiteral("Other"), QStringLiteral("Tune")), true));
        };
        Harness h(preload);
        QVERIFY(h.started());
        QCOMPARE(h.rows(), 2);
        // A jump to the play five minutes before the start.
        awaitBlocking(
            h.feed->setSearchQuery(h.start.addSecs(-300).toString(QStringLiteral("H:mm"))));
        // The feed now has a query, a mode and a target, so clearing has each of them to reset.
        // The play searched for is the newest one, hence index 0.
        QCOMPARE(h.feed->queryMode(), HistoryQueryMode::time);
        QCOMPARE(h.feed->targetIndex().value_or(-1), 0);

        awaitBlocking(h.feed->clear());
        QVERIFY(h.feed->entries().isEmpty());
        QVERIFY(h.feed->likedTrackKeys().isEmpty());
        QCOMPARE(h.feed->searchQuery(), QString());
        QCOMPARE(h.feed->queryMode(), HistoryQueryMode::recent);
        QCOMPARE(h.feed->targetIndex(), std::nullopt);
        QVERIFY(!h.feed->isLoading());
        QCOMPARE(h.rows(), 0);
        QCOMPARE(h.sql(QStringLiteral("SELECT count(*) FROM liked_tracks")), QStringList{"0"});

        // The track that played last starts a new play.
        QVERIFY(h.play(QStringLiteral("Song"), QStringLiteral("Band")));
        QCOMPARE(h.rows(), 1);
        QCOMPARE(h.feed->entries().size(), 1);
        QCOMPARE(h.feed->entries().first().trackKey(),
                 key(QStringLiteral("Band"), QStringLiteral("Song")));
        // That play is the one a second report of the track updates.
        QVERIFY(h.play(QStringLiteral("Song"), QStringLiteral("Band")));
        QCOMPARE(h.rows(), 1);
    }

    // --- failures

    void failedRefreshStopsLoading_data() {
        QTest::addColumn<bool>("historyIsAFile");
        // Here the store cannot be opened at all; in the second row it opens and loads, and fails
        // only once its table has been dropped.
        QTest::newRow("history cannot be opened") << true;
        QTest::newRow("plays table gone") << false;
    }
    void failedRefreshStopsLoading() {
        QFETCH(bool, historyIsAFile);
        Preload preload;
        if (!historyIsAFile) {
            preload = [](SongHistoryStore& store, const QDateTime& start) {
                awaitBlocking(store.recordPlay(
                    stored(QStringLiteral("Band"), QStringLiteral("Song"), start.addSecs(-60))));
            };
        }
        Harness h(preload, historyIsAFile);
        QVERIFY(h.started());
        QVERIFY(!h.feed->isLoading());
        // Keeps the list as it was before the failure, for comparison afterwards. It is empty when
        // the history never opened and holds the one stored play otherwise.
        const QList<NowPlayingHistoryEntry> before = h.feed->entries();
        QCOMPARE(before.size(), historyIsAFile ? 0 : 1);
        if (!historyIsAFile) {
            // Dropped only after loading, so the play is already listed and the search is what
            // runs into the missing table.
            RawDatabase(h.databasePath()).exec(QStringLiteral("DROP TABLE history_entries"));
        }
        // Unlike a refused like, a failed search is passed on to the caller, with the same error
        // type in both cases.
        QVERIFY_THROWS_EXCEPTION(SongHistoryStoreError,
                                 awaitBlocking(h.feed->setSearchQuery(QStringLiteral("Band"))));
        QVERIFY(!h.feed->isLoading());
        // The old entries stay listed while the query is already the new one: a failed search
        // neither empties the list nor takes back what was typed.
        QCOMPARE(h.feed->entries(), before);
        QCOMPARE(h.feed->searchQuery(), QStringLiteral("Band"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include that follows supplies the
// meta-object code, which a Q_OBJECT class defined in a .cpp needs in the same file.
QTEST_GUILESS_MAIN(TestHistoryFeed)
#include "tst_history_feed.moc"
