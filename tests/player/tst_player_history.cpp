/*
 * Drives a PlayerModel through scripted now-playing answers and checks the history entries it
 * shows against the rows it stores. Each test builds its own Harness, which sets the server's
 * routes and any earlier plays before the model exists, and waits for started() before going on. A
 * test then changes the station's answer with onAir(), fires the poll timer with poll(), and
 * compares historyEntries() with what a second database connection reads. The end of a refresh is
 * recognised in the captured log, so started(), settled() and poll() all depend on that log. Poll
 * timers run on the manual clock, while server answers arrive in real time.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

#include "async/manual_clock.h"
#include "async/start_detached.h"
#include "fake_audio_player.h"
#include "history/song_history_store.h"
#include "history/song_history_store_error.h"
#include "history_close.h"
#include "history_fixture.h"
#include "history_rows.h"
#include "loopback_config.h"
#include "message_capture.h"
#include "model_parts.h"
#include "model_topics.h"
#include "player/player_model.h"
#include "refresh_lines.h"
#include "station_answers.h"
#include "test_http_server.h"
#include "wait_for.h"

using namespace std::chrono_literals;

namespace QTest {
// QtTest frees the returned text with delete[], so the fallback has to be a qstrdup() copy and not
// the literal itself.
template <>
inline char* toString(const std::optional<qint64>& value) {
    return value ? QTest::toString(*value) : qstrdup("nullopt");
}
}  // namespace QTest
Q_DECLARE_METATYPE(HistoryQueryMode)

namespace {

using Route = TestHttpServer::Route;

using namespace station;
using namespace history_rows;

/// A model on a fake player and a manual clock, a real history in a temporary directory and a
/// loopback server for the station's now-playing service and the cover services.
class Harness {
public:
    // The routes and the preloaded plays have to be in place before makeModel(): the start-up
    // refreshes ask the station without waiting for the test, and the model reads the stored
    // history as it starts.
    explicit Harness(const QByteArray& nowPlaying = silence, const Preload& preload = {},
                     bool historyIsAFile = false) {
        // A constructor cannot fail the test, so this result and that of the preload are kept for
        // started() to report. Listening also comes before makeModel(), which builds the service
        // addresses from the server's own.
        listening = server.listen();
        server.setRoute("/player/getRds", json(nowPlaying));
        server.setRoute("/ws/2/release", json(noReleases));
        server.setRoute("/covers.php", json(noCovers));
        const QString history = dir.filePath(QStringLiteral("history"));
        preloaded = prepareHistory(history, preload, start, historyIsAFile);

        makeModel();
    }

    /// The program closed and started again on the same history.
    bool restarted() {
        // The old model goes and its stores close before a second model opens the same files. The
        // log is emptied because the first run's "init" and "immediate" lines would satisfy
        // started() at once, and the tick count returns to 0 because a new model numbers its timer
        // refreshes from 1.
        model.reset();
        historyStoresClosed();
        log.clear();
        tick = 0;
        makeModel();
        return started();
    }

    // The model goes first, while the clock, server and directory it was given still exist. The
    // hour on the clock lets shorter waits run out, and the stores are closed before the members,
    // and with them the temporary directory, are destroyed.
    ~Harness() {
        model.reset();
        clock.advance(1h);
        historyStoresClosed();
    }

    // The model's parts are given the address of `player`; in a copy they would still point into
    // the first harness.
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    /// The model has started and both start-up refreshes have ended.
    bool started() {
        // The checks stop at the first failure, so a server that does not listen or a failed
        // preload returns false at once instead of using up the waits.
        return listening && preloaded &&
               QTest::qWaitFor([this] { return model->isInitialized(); }, 10'000) &&
               settled({QStringLiteral("init"), QStringLiteral("immediate")});
    }

    /// Waits for the refreshes `triggers` to end. A music-database request may wait for its
    /// turn on the clock, so the clock is moved on a second at a time (less than a poll period
    /// in all).
    bool settled(const QStringList& triggers) {
        const auto done = [&] {
            for (const QString& trigger : triggers) {
                if (!ended(trigger)) {
                    return false;
                }
            }
            return true;
        };
        // Five steps of 1 s stay below the 10 s poll period. If two steps are used, the next
        // poll() moves the clock from 2 s to 12 s past the last tick and still crosses exactly one
        // tick.
        for (int step = 0; step < 5; ++step) {
            if (QTest::qWaitFor(done, 2'000)) {
                return true;
            }
            clock.advance(1s);
        }
        return QTest::qWaitFor(done, 10'000);
    }

    /// Lets the poll timer fire once and waits for that refresh to end.
    bool poll() {
        // The count goes up first, so the first call waits for "timer#1", the second for
        // "timer#2". Waiting for the numbered name keeps an earlier tick's log line from ending
        // the wait. The clock has to move by exactly one period, or the numbers drift away from
        // the model's.
        ++tick;
        clock.advance(10s);
        return QTest::qWaitFor([&] { return ended(QStringLiteral("timer#%1").arg(tick)); }, 10'000);
    }

    // The delay belongs to the route, so the next call without one replaces a slow answer with a
    // prompt one. A change is seen only by requests made after it, usually those of the next
    // poll().
    void onAir(const QByteArray& body, int headerDelayMs = 0) {
        Route route = json(body);
        route.headerDelayMs = headerDelayMs;
        server.setRoute("/player/getRds", route);
    }

    // `id` is what the cover address is later made from: "abc-1" here is expected as
    // coverUrl("abc-1"), whose path is /release/abc-1/front-500.
    void coversFound(const QString& id, const QString& title) {
        server.setRoute("/ws/2/release", json(release(id, title)));
    }
    void noCoverFound() { server.setRoute("/ws/2/release", json(noReleases)); }

    QUrl coverUrl(const QString& id) const {
        return server.url(QStringLiteral("/release/%1/front-500").arg(id));
    }

    // Searches all lines since the last log.clear(), so a trigger name used twice without clearing
    // would be matched by its first refresh.
    bool ended(const QString& trigger) const { return refreshEnded(log.lines(), trigger); }

    // The path below the history directory has to match the place where the store puts its file.
    QString databasePath() const {
        return dir.filePath(QStringLiteral("history/kov_station/history.db"));
    }

    /// The first column of `sql` on the history file, read over a second connection.
    QStringList sql(const QString& query) const {
        // Reading the file apart from the model shows what was really written, not what the model
        // holds in memory. The connection lasts for this one query.
        RawDatabase raw(databasePath());
        return raw.column(query);
    }
    // An empty result also reads as 0, because value(0) then gives an empty string.
    int rows() const {
        return sql(QStringLiteral("SELECT count(*) FROM history_entries")).value(0).toInt();
    }
    /// `column` of the row `id`.
    QString cell(const QString& column, qint64 id) const {
        // `column` is put into the statement as it stands, so an expression such as hex(track_key)
        // works as well as a plain name. A null cell is expected as the text "NULL", while an id
        // without a row gives an empty string.
        return sql(QStringLiteral("SELECT %1 FROM history_entries WHERE id = %2")
                       .arg(column)
                       .arg(id))
            .value(0);
    }
    // The id decides between plays with the same start time, which makes the order definite and
    // comparable with the model's list.
    QList<qint64> newestIds(int limit) const {
        return ids(
            sql(QStringLiteral("SELECT id FROM history_entries ORDER BY played_at DESC, id DESC "
                               "LIMIT %1")
                    .arg(limit)));
    }

    // Also used by restarted(): the clock, server and directory stay the same, and `player` is set
    // anew to the new model's player.
    void makeModel() {
        model = std::make_unique<PlayerModel>(
            testModelParts(metadataServicesAt(server.url(QString())), clock, dir.path(), &player));
    }

    MessageCapture log;  // first, so that it sees everything the model logs
    TestHttpServer server;
    bool listening = false;
    bool preloaded = true;
    QTemporaryDir dir;
    // Declared before `clock`, which is initialised from it. It stays at the starting time while
    // the clock moves on, so tests can work out the times of preloaded plays from it.
    const QDateTime start = freshStart();
    ManualClock clock{start};
    std::unique_ptr<PlayerModel> model;
    FakeAudioPlayer* player = nullptr;  // owned by the model
    // Number of the last poll fired, kept in step with the number the model puts in its "timer#"
    // triggers.
    int tick = 0;
};

}  // namespace

// No slot relies on plays left by another, since the server, clock and history directory all
// belong to the Harness built inside it.
class TestPlayerHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Times typed into the search are local: fix the zone.
        qputenv("TZ", "Europe/Warsaw");
        // Makes the C library take up the new TZ now, before the first test turns a time into a
        // local date.
        tzset();
    }

    // --- one play per continuous run of a track

    void continuingTrackUpdatesItsPlay_data() {
        // Each row is what the station reports after "Song" by "Band" at 09:28, and each must
        // still count as the same run.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("reportedAt");
        QTest::newRow("same report") << "Song"
                                     << "Band"
                                     << "09:28";
        QTest::newRow("reported time changes") << "Song"
                                               << "Band"
                                               << "09:31";
        QTest::newRow("letter case differs") << "SONG"
                                             << "band"
                                             << "09:32";
        // An empty time is a report like any other: it replaces the stored 09:28 instead of
        // leaving it standing.
        QTest::newRow("time dropped") << "Song"
                                      << "Band"
                                      << "";
    }
    void continuingTrackUpdatesItsPlay() {
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, reportedAt);
        Harness h;
        QVERIFY(h.started());
        QVERIFY(h.model->historyEntries().isEmpty());
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band"), QStringLiteral("09:28")));
        QVERIFY(h.poll());
        // The clock has not moved since the tick that recorded the play, so its present time is
        // the play's start.
        const qint64 playedAt = h.clock.now().toMSecsSinceEpoch();
        QCOMPARE(h.model->historyEntries().size(), 1);
        // A copy, because the later polls change the list; inside the loop the entry is fetched
        // again after each poll.
        const NowPlayingHistoryEntry first = h.model->historyEntries().first();
        const QString firstKey = key(QStringLiteral("Band"), QStringLiteral("Song"));
        QCOMPARE(first.trackKey(), firstKey);
        QCOMPARE(first.playedAt(), playedAt);
        QCOMPARE(first.playedDate(), playedDateSearchString(playedAt));

        // The first pass brings the changed report, the second repeats it unchanged. They run 10 s
        // and 20 s after the play began, so a start time taken from the latest poll would show up.
        for (int poll = 0; poll < 2; ++poll) {
            h.onAir(rds(title, artist, reportedAt));
            QVERIFY(h.poll());
            QCOMPARE(h.rows(), 1);
            QCOMPARE(h.model->historyEntries().size(), 1);
            const NowPlayingHistoryEntry& entry = h.model->historyEntries().first();
            QCOMPARE(entry.id(), first.id());
            QCOMPARE(entry.trackKey(), firstKey);
            QCOMPARE(entry.reportedAt(), reportedAt);
            QCOMPARE(entry.nowPlaying().title(), title);
            QCOMPARE(entry.nowPlaying().artist(), artist);
            QCOMPARE(entry.nowPlaying().reportedAt(), reportedAt);
            QCOMPARE(entry.playedAt(), playedAt);
            QCOMPARE(entry.playedDate(), first.playedDate());

            // The stored row follows the latest report; when the play started does not move.
            QCOMPARE(h.cell(QStringLiteral("reported_at"), first.id()), reportedAt);
            QCOMPARE(h.cell(QStringLiteral("title"), first.id()), title);
            QCOMPARE(h.cell(QStringLiteral("artist"), first.id()), artist);
            // The row's key is checked against the latest spelling, while the entry above is held
            // to the key of the first report. Hex makes the stored key comparable as plain text.
            QCOMPARE(h.cell(QStringLiteral("hex(track_key)"), first.id()), hex(key(artist, title)));
            QCOMPARE(h.cell(QStringLiteral("played_at"), first.id()), QString::number(playedAt));
            QCOMPARE(h.cell(QStringLiteral("played_date"), first.id()), first.playedDate());
        }
    }

    void edgeWhiteSpaceRecordsOnePlay_data() {
        // Each row puts a character at the edge of a name where trimming may differ from place to
        // place. If the recorded play and the next report disagreed about it, every poll would
        // look like another track and add a row.
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        // Within this function the name means the content type and hides the station helper
        // json().
        const QByteArray json("application/json");
        QTest::newRow("next line at the end of the artist")
            << json << QByteArray(R"({"title":"Song","author":"Band\u0085"})");
        QTest::newRow("next line at the start of the title")
            << json << QByteArray(R"({"title":"\u0085Song","author":"Band"})");
        // UTF-8 "ą" read as Latin-1 ends in U+0085.
        QTest::newRow("utf-8 letter read as latin-1")
            << QByteArray("text/plain")
            << QByteArray("{\"title\":\"Song\",\"author\":\"Pani\xC4\x85\"}");
        QTest::newRow("no-break space at the end of the artist")
            << json << QByteArray(R"({"title":"Song","author":"Band\u00a0"})");
        QTest::newRow("byte-order mark at the start of the title")
            << json << QByteArray(R"({"title":"\ufeffSong","author":"Band"})");
        QTest::newRow("ideographic spaces around the title")
            << json << QByteArray(R"({"title":"\u3000Song\u3000","author":"Band"})");
        // Trimming has to go on through a mix of characters: stopping after the last space would
        // leave the next line at the end of the name.
        QTest::newRow("next line between two spaces")
            << json << QByteArray(R"({"title":"Song","author":"Band \u0085 "})");
    }
    void edgeWhiteSpaceRecordsOnePlay() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        Harness h;
        QVERIFY(h.started());
        h.server.setRoute("/player/getRds",
                          Route::fixed(body).withHeader("Content-Type", contentType));
        // The first poll records the play; the other two have to recognise it.
        for (int poll = 0; poll < 3; ++poll) {
            QVERIFY(h.poll());
            QCOMPARE(h.rows(), 1);
            QCOMPARE(h.model->historyEntries().size(), 1);
        }
        // The recorded key and the key of the track on air have to be equal, since a difference
        // here would make a continuing track look new.
        QCOMPARE(h.model->historyEntries().first().trackKey(), h.model->currentTrackKey());
    }

    void anotherTrackStartsANewPlay() {
        Harness h;
        QVERIFY(h.started());
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        // An announcement neither records nor ends the play.
        h.onAir(rds(QStringLiteral("News"), QStringLiteral("Radio KOV")));
        QVERIFY(h.poll());
        QCOMPARE(h.rows(), 1);
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        QCOMPARE(h.rows(), 1);

        // Only the title differs, which is enough for a new play.
        h.onAir(rds(QStringLiteral("Other"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        QCOMPARE(h.rows(), 2);
        QCOMPARE(h.model->historyEntries().size(), 2);
        QCOMPARE(h.model->historyEntries().first().trackKey(),
                 key(QStringLiteral("Band"), QStringLiteral("Other")));
        // The limit of 10 is above the two plays stored, so this compares the whole list, newest
        // first.
        QCOMPARE(ids(h.model->historyEntries()), h.newestIds(10));
        // The new play is the one a continuing track updates.
        QVERIFY(h.poll());
        QCOMPARE(h.rows(), 2);
    }

    void coverOfAContinuingPlay() {
        Harness h;
        QVERIFY(h.started());
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        QCOMPARE(h.model->historyEntries().size(), 1);
        const qint64 id = h.model->historyEntries().first().id();
        // The default routes answer that no cover exists: the entry then has no value and the row
        // holds a null, not an empty address.
        QCOMPARE(h.model->historyEntries().at(0).coverUri(), std::nullopt);
        QCOMPARE(h.cell(QStringLiteral("cover_art_url"), id), QStringLiteral("NULL"));

        // Found on a later poll of the same track: the entry and the row get it.
        h.coversFound(QStringLiteral("abc-1"), QStringLiteral("Song"));
        QVERIFY(h.poll());
        const QUrl cover = h.coverUrl(QStringLiteral("abc-1"));
        QCOMPARE(h.model->coverArtUrl(), cover);
        QCOMPARE(h.rows(), 1);
        QCOMPARE(h.model->historyEntries().at(0).coverUri(), cover);
        QCOMPARE(h.cell(QStringLiteral("cover_art_url"), id), cover.toString());

        // After an announcement the same track is looked up again and nothing is found: the
        // entry keeps its cover, the row loses it.
        h.onAir(rds(QStringLiteral("News"), QStringLiteral("Radio KOV")));
        QVERIFY(h.poll());
        h.noCoverFound();
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        QCOMPARE(h.model->coverArtUrl(), std::nullopt);
        QCOMPARE(h.rows(), 1);
        QCOMPARE(h.model->historyEntries().size(), 1);
        QCOMPARE(h.model->historyEntries().at(0).id(), id);
        QCOMPARE(h.model->historyEntries().at(0).coverUri(), cover);
        QCOMPARE(h.cell(QStringLiteral("cover_art_url"), id), QStringLiteral("NULL"));
    }

    // --- two refreshes seeing one new track

    void coverAddressesSurviveAReload_data() {
        QTest::addColumn<QString>("path");     // as the cover service names it
        QTest::addColumn<QString>("encoded");  // as it is stored
        QTest::addColumn<QString>("decoded");  // as plays were stored before
        QTest::newRow("space") << "c/a b.jpg"
                               << "c/a%20b.jpg"
                               << "c/a b.jpg";
        QTest::newRow("Polish letter") << QStringLiteral("c/łąka.jpg") << "c/%C5%82%C4%85ka.jpg"
                                       << QStringLiteral("c/łąka.jpg");
        // %2F has to survive as it is. Decoded, it would become a path separator and name another
        // file, so all three forms are equal.
        QTest::newRow("encoded slash") << "c/a%2Fb.jpg"
                                       << "c/a%2Fb.jpg"
                                       << "c/a%2Fb.jpg";
    }
    void coverAddressesSurviveAReload() {
        QFETCH(QString, path);
        QFETCH(QString, encoded);
        QFETCH(QString, decoded);
        // A play stored with the address written out decoded, as it used to be.
        const QString base = QStringLiteral("http://127.0.0.1:9/");
        Harness h(silence, [&](SongHistoryStore& store, const QDateTime& start) {
            HistoryPlay play =
                stored(QStringLiteral("Old"), QStringLiteral("Tune"), start.addSecs(-3600));
            // Written straight through the store, so the old form reaches the file without passing
            // through the model.
            play.coverArtUrl = base + decoded;
            awaitBlocking(store.recordPlay(play));
        });
        QVERIFY(h.started());
        // A missing row or cover gives a marker text, so the comparison fails with a readable
        // value instead of reading past the end of the list.
        const auto coverOf = [&](int row) {
            if (row >= h.model->historyEntries().size()) {
                return QStringLiteral("<no row>");
            }
            const auto cover = h.model->historyEntries().at(row).coverUri();
            return cover ? cover->toString(QUrl::FullyEncoded) : QStringLiteral("<none>");
        };
        // The old address is encoded when read: "c/a b.jpg" comes back as "c/a%20b.jpg".
        QCOMPARE(coverOf(0), base + encoded);

        // The service names directory and file apart: for "c/a b.jpg" the entry holds "c/" and,
        // after mid(2), "a b.jpg".
        const QJsonArray entry{QStringLiteral("c/"), path.mid(2), 0, 500, 500, 500};
        // Braces around one array would copy it: build the groups by hand.
        QJsonArray group;
        group.append(entry);
        QJsonArray groups;
        groups.append(group);
        h.server.setRoute("/covers.php", json(QJsonDocument(groups).toJson()));
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        const QString expected = h.server.url(QString()).toString() + encoded;
        QVERIFY(h.model->coverArtUrl());
        QCOMPARE(h.model->coverArtUrl()->toString(QUrl::FullyEncoded), expected);
        const qint64 id = h.model->historyEntries().first().id();
        QCOMPARE(h.cell(QStringLiteral("cover_art_url"), id), expected);

        // Every reload reads the stored addresses back: a search edit, then a restart.
        awaitBlocking(h.model->setHistorySearchQuery(QStringLiteral("band")));
        // Emptying the query brings back the full list, with the new play at row 0 and the old one
        // at row 1.
        awaitBlocking(h.model->setHistorySearchQuery(QString()));
        QCOMPARE(h.model->historyEntries().size(), 2);
        QCOMPARE(coverOf(0), expected);
        QCOMPARE(coverOf(1), base + encoded);
        // The station still reports "Song", so the start-up refreshes continue the stored play and
        // the two rows keep their places.
        QVERIFY(h.restarted());
        QCOMPARE(coverOf(0), expected);
        QCOMPARE(coverOf(1), base + encoded);
    }

    void overlappingRefreshesRecordOnePlay_data() {
        QTest::addColumn<bool>("clearFirst");
        // The cover is known, so nothing is awaited between the fetch and the history.
        QTest::newRow("after clearing, track on air again") << true;
        // Here a cover lookup lies between the fetch and the history, so one refresh can reach the
        // history while the other is still waiting.
        QTest::newRow("new track, covers looked up") << false;
    }
    void overlappingRefreshesRecordOnePlay() {
        QFETCH(bool, clearFirst);
        Harness h;
        QVERIFY(h.started());
        h.coversFound(QStringLiteral("abc-1"), QStringLiteral("Song"));
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        QCOMPARE(h.rows(), 1);
        // Clearing empties the history but leaves the track on air, so the next refresh has to
        // record it again although the track has not changed.
        if (clearFirst) {
            awaitBlocking(h.model->clearHistory());
            QCOMPARE(h.rows(), 0);
        }
        // 0 after clearing, otherwise 1. With one new play the test expects 1 or 2 rows; a play
        // recorded by both refreshes would make it 2 or 3.
        const int before = h.rows();
        // Both answers arrive together.
        h.onAir(rds(clearFirst ? QStringLiteral("Song") : QStringLiteral("Next"),
                    QStringLiteral("Band")),
                200);
        // Neither refresh is awaited, so both requests are under way during the 200 ms delay.
        // Their different names let settled() tell the two endings apart.
        startDetached(h.model->refreshMetadata(QStringLiteral("a")));
        startDetached(h.model->refreshMetadata(QStringLiteral("b")));
        QVERIFY(h.settled({QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(h.rows(), before + 1);
        QCOMPARE(h.model->historyEntries().size(), clearFirst ? 1 : 2);
        // The play recorded is the one the track, still on air, goes on updating.
        QVERIFY(h.poll());
        QCOMPARE(h.rows(), before + 1);
    }

    void startUpRefreshesRecordOnePlay() {
        Harness h(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.started());
        // Both the "init" and the "immediate" refresh see this track, and the second must update
        // the play of the first.
        QCOMPARE(h.rows(), 1);
        QCOMPARE(h.model->historyEntries().size(), 1);
    }

    // --- start-up

    void startUpContinuesTheStoredPlay_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<bool>("newPlay");
        QTest::newRow("last stored track on air") << "Song"
                                                  << "Band" << false;
        QTest::newRow("last stored track, other case") << "song"
                                                       << "BAND" << false;
        // Only the newest stored play can be continued. "Tune" by "Other" is stored too, but
        // "Song" was played after it, so hearing it again is a new play.
        QTest::newRow("an older stored track on air") << "Tune"
                                                      << "Other" << true;
        QTest::newRow("another track on air") << "Fresh"
                                              << "Group" << true;
    }
    void startUpContinuesTheStoredPlay() {
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(bool, newPlay);
        QList<qint64> preloadedIds;
        const Preload preload = [&](SongHistoryStore& store, const QDateTime& start) {
            // Recorded oldest first, 600 s and then 120 s before the start, so preloadedIds.last()
            // is the play that may be continued.
            preloadedIds << awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Other"), QStringLiteral("Tune"), start.addSecs(-600))));
            preloadedIds << awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Band"), QStringLiteral("Song"), start.addSecs(-120))));
            awaitBlocking(
                store.setLiked(key(QStringLiteral("Band"), QStringLiteral("Song")), true));
        };
        // The preload runs inside this constructor, so preloadedIds is filled by the time the
        // checks read it.
        Harness h(rds(title, artist, QStringLiteral("12:05")), preload);
        QVERIFY(h.started());
        QCOMPARE(h.model->likedTrackKeys(),
                 QSet<QString>{key(QStringLiteral("Band"), QStringLiteral("Song"))});
        QCOMPARE(h.rows(), newPlay ? 3 : 2);
        QCOMPARE(h.model->historyEntries().size(), newPlay ? 3 : 2);
        QCOMPARE(ids(h.model->historyEntries()), h.newestIds(10));
        if (newPlay) {
            QCOMPARE(h.model->historyEntries().first().trackKey(), key(artist, title));
            return;
        }
        const NowPlayingHistoryEntry& entry = h.model->historyEntries().first();
        // The same id with the new reported time, but still the start 120 s before launch:
        // continuing a play across a restart does not move its beginning.
        QCOMPARE(entry.id(), preloadedIds.last());
        QCOMPARE(entry.reportedAt(), QStringLiteral("12:05"));
        QCOMPARE(entry.playedAt(), h.start.addSecs(-120).toMSecsSinceEpoch());
        QVERIFY(entry.liked());
        QCOMPARE(h.cell(QStringLiteral("reported_at"), entry.id()), QStringLiteral("12:05"));
        QCOMPARE(h.cell(QStringLiteral("played_at"), entry.id()),
                 QString::number(h.start.addSecs(-120).toMSecsSinceEpoch()));
    }

    // --- likes

    // The heart acts on the track on air: with none a press does nothing, with one it likes
    // that track.
    void likeActsOnTheTrackOnAir() {
        // A stored play is there on purpose: with nothing on air, a press must not fall back to
        // the newest entry in the history.
        const Preload preload = [](SongHistoryStore& store, const QDateTime& start) {
            awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Band"), QStringLiteral("Song"), start.addSecs(-900))));
        };
        Harness h(silence, preload);
        QVERIFY(h.started());
        // Nothing on air: nothing to like.
        awaitBlocking(h.model->toggleCurrentTrackLike());
        QVERIFY(h.model->likedTrackKeys().isEmpty());
        QVERIFY(!h.model->isCurrentTrackLiked());

        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        const QString track = key(QStringLiteral("Band"), QStringLiteral("Song"));
        // Attached after the poll, so only notices caused by the press are counted.
        ModelTopics topics(*h.model);
        awaitBlocking(h.model->toggleCurrentTrackLike());
        QVERIFY(h.model->isCurrentTrackLiked());
        QCOMPARE(h.model->likedTrackKeys(), QSet<QString>{track});
        QVERIFY(topics.count(QStringLiteral("liked")) > 0);
    }

    // Behind live the heart acts on the track heard, which is not the one on air yet.
    void likeActsOnTheTrackHeard() {
        Harness h(rds(QStringLiteral("First"), QStringLiteral("Band")));
        QVERIFY(h.started());
        // play() is not awaited, because the test itself has to report the player's state
        // afterwards. The qWait(0) runs the event loop once so that the start can proceed before
        // that.
        startDetached(h.model->play());
        QTest::qWait(0);
        h.player->emitState(PlayerState{true, ProcessingState::ready});
        QCOMPARE(h.model->status(), PlaybackStatus::playing);
        h.onAir(rds(QStringLiteral("Second"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        // The tracker already holds the live track, while the model's own nowPlaying() below gives
        // the one heard.
        QCOMPARE(h.model->tracker().nowPlaying().title(), QStringLiteral("Second"));

        // "Second" became known at 10 s on the clock. At 15 s behind live it is heard from 25 s
        // on, so until then "First" is the current track.
        awaitBlocking(h.model->setRewindDelaySeconds(15, false));
        QCOMPARE(h.model->nowPlaying().title(), QStringLiteral("First"));
        awaitBlocking(h.model->toggleCurrentTrackLike());
        QCOMPARE(h.model->likedTrackKeys(),
                 QSet<QString>{key(QStringLiteral("Band"), QStringLiteral("First"))});
        QVERIFY(h.model->isCurrentTrackLiked());

        ModelTopics topics(*h.model);
        // Moves from 10 s to 25 s, just far enough for "Second" to be heard.
        h.clock.advance(15s);
        QCOMPARE(h.model->nowPlaying().title(), QStringLiteral("Second"));
        QVERIFY(!h.model->isCurrentTrackLiked());
        // "First" is liked and "Second" is not, so the change of track alone has to announce the
        // heart's new state, and only once.
        QCOMPARE(topics.count(QStringLiteral("liked")), 1);
    }
};

// No window system is needed. The generated .moc is included below because the Q_OBJECT class is
// defined in this .cpp file.
QTEST_GUILESS_MAIN(TestPlayerHistory)
#include "tst_player_history.moc"
