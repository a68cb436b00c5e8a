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
template <>
inline char* toString(const std::optional<qint64>& value) {
    return value ? QTest::toString(*value) : qstrdup("nullopt");
}
}  // namespace QTest
Q_DECLARE_METATYPE(HistoryQueryMode)

namespace {

using Route = TestHttpServer::Route;

using namespace station;

HistoryPlay stored(const QString& artist, const QString& title, const QDateTime& at,
                   const QString& reportedAt = QStringLiteral("12:00")) {
    const qint64 ms = at.toMSecsSinceEpoch();
    return HistoryPlay{.trackKey = key(artist, title),
                       .artist = artist,
                       .title = title,
                       .reportedAt = reportedAt,
                       .coverArtUrl = std::nullopt,
                       .playedDate = playedDateSearchString(ms),
                       .playedAt = ms};
}

/// Each model gets its own day: the music-database request spacing is shared by the process.
QDateTime freshStart() {
    static int day = 0;
    return QDateTime(QDate(2026, 3, 1), QTime(12, 0)).addDays(++day);
}

/// A track key as SQLite's hex() shows it: the stored text holds a NUL, which its other text
/// functions stop at.
QString hex(const QString& trackKey) {
    return QString::fromLatin1(trackKey.toUtf8().toHex().toUpper());
}

QList<qint64> ids(const QList<NowPlayingHistoryEntry>& entries) {
    QList<qint64> result;
    for (const NowPlayingHistoryEntry& entry : entries) {
        result << entry.id();
    }
    return result;
}

QList<qint64> ids(const QStringList& column) {
    QList<qint64> result;
    for (const QString& value : column) {
        result << value.toLongLong();
    }
    return result;
}

/// Preloads the history before the model opens it; gets the store and the model's start.
using Preload = std::function<void(SongHistoryStore&, const QDateTime&)>;

/// A model on a fake player and a manual clock, a real history in a temporary directory and a
/// loopback server for the station's now-playing service and the cover services.
class Harness {
public:
    explicit Harness(const QByteArray& nowPlaying = silence, const Preload& preload = {},
                     bool historyIsAFile = false) {
        listening = server.listen();
        server.setRoute("/player/getRds", json(nowPlaying));
        server.setRoute("/ws/2/release", json(noReleases));
        server.setRoute("/covers.php", json(noCovers));
        const QString history = dir.filePath(QStringLiteral("history"));
        if (historyIsAFile) {
            QFile file(history);
            preloaded = file.open(QIODevice::WriteOnly) && file.write("x") == 1;
        }
        if (preload) {
            SongHistoryStore store([history] { return history; });
            try {
                preload(store, start);
                awaitBlocking(store.close());
            } catch (...) {
                preloaded = false;
            }
        }

        makeModel();
    }

    /// The program closed and started again on the same history.
    bool restarted() {
        model.reset();
        historyStoresClosed();
        log.clear();
        tick = 0;
        makeModel();
        return started();
    }

    ~Harness() {
        model.reset();
        clock.advance(1h);
        historyStoresClosed();
    }

    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    /// The model has started and both start-up refreshes have ended.
    bool started() {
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
        ++tick;
        clock.advance(10s);
        return QTest::qWaitFor([&] { return ended(QStringLiteral("timer#%1").arg(tick)); }, 10'000);
    }

    void onAir(const QByteArray& body, int headerDelayMs = 0) {
        Route route = json(body);
        route.headerDelayMs = headerDelayMs;
        server.setRoute("/player/getRds", route);
    }

    void coversFound(const QString& id, const QString& title) {
        server.setRoute("/ws/2/release", json(release(id, title)));
    }
    void noCoverFound() { server.setRoute("/ws/2/release", json(noReleases)); }

    QUrl coverUrl(const QString& id) const {
        return server.url(QStringLiteral("/release/%1/front-500").arg(id));
    }

    bool ended(const QString& trigger) const { return refreshEnded(log.lines(), trigger); }

    QString databasePath() const {
        return dir.filePath(QStringLiteral("history/kov_station/history.db"));
    }

    /// The first column of `sql` on the history file, read over a second connection.
    QStringList sql(const QString& query) const {
        RawDatabase raw(databasePath());
        return raw.column(query);
    }
    int rows() const {
        return sql(QStringLiteral("SELECT count(*) FROM history_entries")).value(0).toInt();
    }
    /// `column` of the row `id`.
    QString cell(const QString& column, qint64 id) const {
        return sql(QStringLiteral("SELECT %1 FROM history_entries WHERE id = %2")
                       .arg(column)
                       .arg(id))
            .value(0);
    }
    QList<qint64> newestIds(int limit) const {
        return ids(
            sql(QStringLiteral("SELECT id FROM history_entries ORDER BY played_at DESC, id DESC "
                               "LIMIT %1")
                    .arg(limit)));
    }

    void makeModel() {
        model = std::make_unique<PlayerModel>(
            testModelParts(metadataServicesAt(server.url(QString())), clock, dir.path()));
    }

    MessageCapture log;  // first, so that it sees everything the model logs
    TestHttpServer server;
    bool listening = false;
    bool preloaded = true;
    QTemporaryDir dir;
    const QDateTime start = freshStart();
    ManualClock clock{start};
    std::unique_ptr<PlayerModel> model;
    int tick = 0;
};

}  // namespace

class TestPlayerHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Times typed into the search are local: fix the zone.
        qputenv("TZ", "Europe/Warsaw");
        tzset();
    }

    // --- one play per continuous run of a track

    void continuingTrackUpdatesItsPlay_data() {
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
        const qint64 playedAt = h.clock.now().toMSecsSinceEpoch();
        QCOMPARE(h.model->historyEntries().size(), 1);
        const NowPlayingHistoryEntry first = h.model->historyEntries().first();
        const QString firstKey = key(QStringLiteral("Band"), QStringLiteral("Song"));
        QCOMPARE(first.trackKey(), firstKey);
        QCOMPARE(first.playedAt(), playedAt);
        QCOMPARE(first.playedDate(), playedDateSearchString(playedAt));
        QCOMPARE(h.model->lastHistoryEntryId(), first.id());
        QCOMPARE(h.model->lastHistoryTrackKey(), firstKey);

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
            QCOMPARE(h.model->lastHistoryEntryId(), first.id());
            QCOMPARE(h.model->lastHistoryTrackKey(), firstKey);

            // The stored row follows the latest report; when the play started does not move.
            QCOMPARE(h.cell(QStringLiteral("reported_at"), first.id()), reportedAt);
            QCOMPARE(h.cell(QStringLiteral("title"), first.id()), title);
            QCOMPARE(h.cell(QStringLiteral("artist"), first.id()), artist);
            QCOMPARE(h.cell(QStringLiteral("hex(track_key)"), first.id()), hex(key(artist, title)));
            QCOMPARE(h.cell(QStringLiteral("played_at"), first.id()), QString::number(playedAt));
            QCOMPARE(h.cell(QStringLiteral("played_date"), first.id()), first.playedDate());
        }
    }

    void edgeWhiteSpaceRecordsOnePlay_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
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
        for (int poll = 0; poll < 3; ++poll) {
            QVERIFY(h.poll());
            QCOMPARE(h.rows(), 1);
            QCOMPARE(h.model->historyEntries().size(), 1);
        }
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

        h.onAir(rds(QStringLiteral("Other"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        QCOMPARE(h.rows(), 2);
        QCOMPARE(h.model->historyEntries().size(), 2);
        QCOMPARE(h.model->historyEntries().first().trackKey(),
                 key(QStringLiteral("Band"), QStringLiteral("Other")));
        QCOMPARE(ids(h.model->historyEntries()), h.newestIds(10));
        QCOMPARE(h.model->lastHistoryEntryId(), h.model->historyEntries().first().id());
        QCOMPARE(h.model->lastHistoryTrackKey(),
                 key(QStringLiteral("Band"), QStringLiteral("Other")));
    }

    void coverOfAContinuingPlay() {
        Harness h;
        QVERIFY(h.started());
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        QCOMPARE(h.model->historyEntries().size(), 1);
        const qint64 id = h.model->historyEntries().first().id();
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
            play.coverArtUrl = base + decoded;
            awaitBlocking(store.recordPlay(play));
        });
        QVERIFY(h.started());
        const auto coverOf = [&](int row) {
            if (row >= h.model->historyEntries().size()) {
                return QStringLiteral("<no row>");
            }
            const auto cover = h.model->historyEntries().at(row).coverUri();
            return cover ? cover->toString(QUrl::FullyEncoded) : QStringLiteral("<none>");
        };
        QCOMPARE(coverOf(0), base + encoded);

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
        awaitBlocking(h.model->setHistorySearchQuery(QString()));
        QCOMPARE(h.model->historyEntries().size(), 2);
        QCOMPARE(coverOf(0), expected);
        QCOMPARE(coverOf(1), base + encoded);
        QVERIFY(h.restarted());
        QCOMPARE(coverOf(0), expected);
        QCOMPARE(coverOf(1), base + encoded);
    }

    void overlappingRefreshesRecordOnePlay_data() {
        QTest::addColumn<bool>("clearFirst");
        // The cover is known, so nothing is awaited between the fetch and the history.
        QTest::newRow("after clearing, track on air again") << true;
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
        if (clearFirst) {
            awaitBlocking(h.model->clearHistory());
            QCOMPARE(h.rows(), 0);
        }
        const int before = h.rows();
        // Both answers arrive together.
        h.onAir(rds(clearFirst ? QStringLiteral("Song") : QStringLiteral("Next"),
                    QStringLiteral("Band")),
                200);
        startDetached(h.model->refreshMetadata(QStringLiteral("a")));
        startDetached(h.model->refreshMetadata(QStringLiteral("b")));
        QVERIFY(h.settled({QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(h.rows(), before + 1);
        QCOMPARE(h.model->historyEntries().size(), clearFirst ? 1 : 2);
        QCOMPARE(h.model->lastHistoryEntryId(), h.newestIds(1).value(0));
    }

    void startUpRefreshesRecordOnePlay() {
        Harness h(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.started());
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
            preloadedIds << awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Other"), QStringLiteral("Tune"), start.addSecs(-600))));
            preloadedIds << awaitBlocking(store.recordPlay(
                stored(QStringLiteral("Band"), QStringLiteral("Song"), start.addSecs(-120))));
            awaitBlocking(
                store.setLiked(key(QStringLiteral("Band"), QStringLiteral("Song")), true));
        };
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
        QCOMPARE(entry.id(), preloadedIds.last());
        QCOMPARE(h.model->lastHistoryEntryId(), preloadedIds.last());
        QCOMPARE(entry.reportedAt(), QStringLiteral("12:05"));
        QCOMPARE(entry.playedAt(), h.start.addSecs(-120).toMSecsSinceEpoch());
        QVERIFY(entry.liked());
        QCOMPARE(h.cell(QStringLiteral("reported_at"), entry.id()), QStringLiteral("12:05"));
        QCOMPARE(h.cell(QStringLiteral("played_at"), entry.id()),
                 QString::number(h.start.addSecs(-120).toMSecsSinceEpoch()));
    }

    // --- the list

    void listKeepsTheNewestThirty_data() {
        QTest::addColumn<int>("preloaded");
        QTest::addColumn<int>("newPlays");
        QTest::newRow("31 new plays") << 0 << 31;
        QTest::newRow("30 new plays") << 0 << 30;
        QTest::newRow("40 stored, one new play") << 40 << 1;
    }
    void listKeepsTheNewestThirty() {
        QFETCH(int, preloaded);
        QFETCH(int, newPlays);
        const Preload preload = [&](SongHistoryStore& store, const QDateTime& start) {
            for (int i = preloaded; i > 0; --i) {
                awaitBlocking(store.recordPlay(stored(QStringLiteral("Old"),
                                                      QStringLiteral("Track %1").arg(i),
                                                      start.addSecs(-3600 - 60 * i))));
            }
        };
        Harness h(silence, preload);
        QVERIFY(h.started());
        QCOMPARE(h.model->historyEntries().size(), preloaded);
        for (int i = 1; i <= newPlays; ++i) {
            h.onAir(rds(QStringLiteral("Song %1").arg(i), QStringLiteral("Band")));
            QVERIFY(h.poll());
        }
        QCOMPARE(h.rows(), preloaded + newPlays);
        QCOMPARE(h.model->historyEntries().size(), 30);
        QCOMPARE(ids(h.model->historyEntries()), h.newestIds(30));
        QCOMPARE(h.model->historyEntries().first().trackKey(),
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
        QTest::newRow("empty") << "" << HistoryQueryMode::recent << 100 << -1;
        QTest::newRow("blanks") << "   " << HistoryQueryMode::recent << 100 << -1;
        QTest::newRow("tab and new line") << " \t\n " << HistoryQueryMode::recent << 100 << -1;
        QTest::newRow("wide spaces and a byte-order mark")
            << QStringLiteral("\u3000\uFEFF\u00A0") << HistoryQueryMode::recent << 100 << -1;
        QTest::newRow("text") << "band" << HistoryQueryMode::text << 3 << -1;
        QTest::newRow("text, padded") << "  Band " << HistoryQueryMode::text << 3 << -1;
        QTest::newRow("time near a play") << "14:30" << HistoryQueryMode::time << 120 << 1;
        QTest::newRow("time, padded") << " 9:10 " << HistoryQueryMode::time << 120 << 2;
        QTest::newRow("time without a play") << "5:00" << HistoryQueryMode::time << 120 << -1;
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
        Harness h(silence, preload);
        QVERIFY(h.started());
        query.replace(QStringLiteral("{yesterday}"),
                      h.start.date().addDays(-1).toString(QStringLiteral("d.M.yyyy")));
        QCOMPARE(h.model->historyEntries().size(), 100);
        QCOMPARE(h.model->historyQueryMode(), HistoryQueryMode::recent);

        awaitBlocking(h.model->setHistorySearchQuery(query));
        QCOMPARE(h.model->historySearchQuery(), query);
        QCOMPARE(h.model->historyQueryMode(), mode);
        QVERIFY(!h.model->isHistoryLoading());
        QCOMPARE(h.model->historyEntries().size(), listed);
        QCOMPARE(h.model->historyTargetIndex().value_or(-1), target);
        if (mode == HistoryQueryMode::text) {
            for (const NowPlayingHistoryEntry& entry : h.model->historyEntries()) {
                QCOMPARE(entry.nowPlaying().artist(), QStringLiteral("Band"));
            }
        } else {
            QCOMPARE(ids(h.model->historyEntries()), h.newestIds(listed));
        }
        // Entries rebuilt from the store carry the stored fields.
        const NowPlayingHistoryEntry& newest = h.model->historyEntries().first();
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
        Harness h(silence, preload);
        QVERIFY(h.started());
        awaitBlocking(h.model->setHistorySearchQuery(QStringLiteral("Band")));
        QCOMPARE(h.model->historyEntries().size(), 2);

        h.onAir(rds(title, artist));
        QVERIFY(h.poll());
        QCOMPARE(h.rows(), 4);
        QCOMPARE(h.model->historySearchQuery(), QStringLiteral("Band"));
        QCOMPARE(h.model->historyQueryMode(), HistoryQueryMode::text);
        QVERIFY(!h.model->isHistoryLoading());
        QCOMPARE(ids(h.model->historyEntries()),
                 ids(h.sql(QStringLiteral("SELECT id FROM history_entries WHERE artist = 'Band' "
                                          "ORDER BY played_at DESC"))));
        QCOMPARE(h.model->historyEntries().first().trackKey() == key(artist, title), matches);
        QCOMPARE(h.model->lastHistoryTrackKey(), key(artist, title));
    }

    // --- likes

    void likeMarksEveryPlayOfTheTrack() {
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
        Harness h(silence, preload);
        QVERIFY(h.started());
        // Nothing on air: nothing to like.
        awaitBlocking(h.model->toggleCurrentTrackLike());
        QVERIFY(h.model->likedTrackKeys().isEmpty());
        QVERIFY(!h.model->isCurrentTrackLiked());

        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        const QString track = key(QStringLiteral("Band"), QStringLiteral("Song"));
        QCOMPARE(h.model->historyEntries().size(), 5);

        const auto likedFlags = [&] {
            QList<bool> flags;
            for (const NowPlayingHistoryEntry& entry : h.model->historyEntries()) {
                flags << entry.liked();
            }
            return flags;
        };
        awaitBlocking(h.model->toggleCurrentTrackLike());
        QVERIFY(h.model->isCurrentTrackLiked());
        QCOMPARE(h.model->likedTrackKeys(), QSet<QString>{track});
        QCOMPARE(h.sql(QStringLiteral("SELECT hex(track_key) FROM liked_tracks")),
                 QStringList{hex(track)});
        // Newest first: Band/Song (now), Other, Band/Song, BAND/Song, Band/Song.
        QCOMPARE(likedFlags(), (QList<bool>{true, false, true, false, true}));

        // A later play of a liked track is listed liked at once.
        h.onAir(rds(QStringLiteral("Between"), QStringLiteral("Group")));
        QVERIFY(h.poll());
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        QCOMPARE(likedFlags(), (QList<bool>{true, false, true, false, true, false, true}));

        awaitBlocking(h.model->toggleCurrentTrackLike());
        QVERIFY(!h.model->isCurrentTrackLiked());
        QVERIFY(h.model->likedTrackKeys().isEmpty());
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
        Harness h(silence, preload);
        QVERIFY(h.started());
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        const QString track = key(QStringLiteral("Band"), QStringLiteral("Song"));
        const auto likedFlags = [&] {
            QList<bool> flags;
            for (const NowPlayingHistoryEntry& entry : h.model->historyEntries()) {
                flags << entry.liked();
            }
            return flags;
        };
        const auto storedLikes = [&] {
            return h.sql(QStringLiteral("SELECT hex(track_key) FROM liked_tracks"));
        };
        if (likedBefore) {
            awaitBlocking(h.model->toggleCurrentTrackLike());
        }
        QCOMPARE(h.model->isCurrentTrackLiked(), likedBefore);
        const QList<bool> flagsBefore = likedFlags();
        QCOMPARE(flagsBefore, (QList<bool>{likedBefore, false, likedBefore}));
        QCOMPARE(storedLikes(), likedBefore ? QStringList{hex(track)} : QStringList());

        // The disk takes nothing more for the liked tracks, the rest of the history still works.
        RawDatabase(h.databasePath())
            .exec(QStringLiteral("CREATE TRIGGER refuse_like BEFORE INSERT ON liked_tracks "
                                 "BEGIN SELECT RAISE(ABORT, 'disk refused the like'); END;"
                                 "CREATE TRIGGER refuse_unlike BEFORE DELETE ON liked_tracks "
                                 "BEGIN SELECT RAISE(ABORT, 'disk refused the unlike'); END;"));
        ModelTopics topics(*h.model);
        h.log.clear();
        QVERIFY_THROWS_NO_EXCEPTION(awaitBlocking(h.model->toggleCurrentTrackLike()));

        QCOMPARE(h.model->isCurrentTrackLiked(), likedBefore);
        QCOMPARE(h.model->likedTrackKeys(), likedBefore ? QSet<QString>{track} : QSet<QString>());
        QCOMPARE(likedFlags(), flagsBefore);
        QCOMPARE(storedLikes(), likedBefore ? QStringList{hex(track)} : QStringList());
        QVERIFY(topics.count(QStringLiteral("liked")) > 0);
        const QString logged =
            QStringLiteral(
                "[history] %1 not saved, undone: track=Band\\u0000Song "
                "error=")
                .arg(likedBefore ? QStringLiteral("unlike") : QStringLiteral("like"));
        QStringList lines;
        for (const QString& line : h.log.lines()) {
            if (line.startsWith(QStringLiteral("[history] "))) {
                lines << line;
            }
        }
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(logged) && lines[0].contains(QStringLiteral("disk refused")),
                 qPrintable(lines[0]));

        // A later refresh keeps the answer the store gave.
        QVERIFY(h.poll());
        QCOMPARE(h.model->isCurrentTrackLiked(), likedBefore);
        QCOMPARE(likedFlags().first(), likedBefore);

        // Once the store takes it again, the same press goes through.
        RawDatabase(h.databasePath())
            .exec(QStringLiteral("DROP TRIGGER refuse_like; DROP TRIGGER refuse_unlike;"));
        awaitBlocking(h.model->toggleCurrentTrackLike());
        QCOMPARE(h.model->isCurrentTrackLiked(), !likedBefore);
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
            awaitBlocking(
                store.setLiked(key(QStringLiteral("Other"), QStringLiteral("Tune")), true));
        };
        Harness h(rds(QStringLiteral("Song"), QStringLiteral("Band")), preload);
        QVERIFY(h.started());
        QCOMPARE(h.rows(), 2);
        // A jump to the play five minutes before the start.
        awaitBlocking(
            h.model->setHistorySearchQuery(h.start.addSecs(-300).toString(QStringLiteral("H:mm"))));
        QCOMPARE(h.model->historyQueryMode(), HistoryQueryMode::time);
        QCOMPARE(h.model->historyTargetIndex().value_or(-1), 0);

        awaitBlocking(h.model->clearHistory());
        QVERIFY(h.model->historyEntries().isEmpty());
        QVERIFY(h.model->likedTrackKeys().isEmpty());
        QCOMPARE(h.model->lastHistoryEntryId(), std::nullopt);
        QCOMPARE(h.model->lastHistoryTrackKey(), std::nullopt);
        QCOMPARE(h.model->historySearchQuery(), QString());
        QCOMPARE(h.model->historyQueryMode(), HistoryQueryMode::recent);
        QCOMPARE(h.model->historyTargetIndex(), std::nullopt);
        QVERIFY(!h.model->isHistoryLoading());
        QCOMPARE(h.rows(), 0);
        QCOMPARE(h.sql(QStringLiteral("SELECT count(*) FROM liked_tracks")), QStringList{"0"});

        // The track still on air starts a new play.
        QVERIFY(h.poll());
        QCOMPARE(h.rows(), 1);
        QCOMPARE(h.model->historyEntries().size(), 1);
        QCOMPARE(h.model->historyEntries().first().trackKey(),
                 key(QStringLiteral("Band"), QStringLiteral("Song")));
        QCOMPARE(h.model->lastHistoryEntryId(), h.model->historyEntries().first().id());
    }

    // --- failures

    void failedRefreshStopsLoading_data() {
        QTest::addColumn<bool>("historyIsAFile");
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
        Harness h(silence, preload, historyIsAFile);
        QVERIFY(h.started());
        QVERIFY(!h.model->isHistoryLoading());
        const QList<NowPlayingHistoryEntry> before = h.model->historyEntries();
        QCOMPARE(before.size(), historyIsAFile ? 0 : 1);
        if (!historyIsAFile) {
            RawDatabase(h.databasePath()).exec(QStringLiteral("DROP TABLE history_entries"));
        }
        QVERIFY_THROWS_EXCEPTION(
            SongHistoryStoreError,
            awaitBlocking(h.model->setHistorySearchQuery(QStringLiteral("Band"))));
        QVERIFY(!h.model->isHistoryLoading());
        QCOMPARE(h.model->historyEntries(), before);
        QCOMPARE(h.model->historySearchQuery(), QStringLiteral("Band"));
    }
};

QTEST_GUILESS_MAIN(TestPlayerHistory)
#include "tst_player_history.moc"
