// History at the size of years of listening: builds 1,000,000 plays in a temporary directory and
// prints how long the store's operations take, end to end through the async API.
// Usage: history_bench [plays]
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "async/clock.h"
#include "history/song_history_store.h"
#include "wait_for.h"

namespace {

const QStringList artists = {"Kult",
                             "Myslovitz",
                             "Lady Pank",
                             "Perfect",
                             "Republika",
                             "Maanam",
                             "Dżem",
                             "T.Love",
                             "Kazik",
                             "Budka Suflera",
                             "Wilki",
                             "Hey",
                             "Lao Che",
                             "Raz Dwa Trzy",
                             "Kombii",
                             "Brodka",
                             "Dawid Podsiadło",
                             "Sanah",
                             "Męskie Granie Orkiestra",
                             "Łona i Webber",
                             "Organek",
                             "Krzysztof Zalewski",
                             "Daria Zawiałow",
                             "Mrozu",
                             "Ania Dąbrowska",
                             "Edyta Bartosiewicz",
                             "Czesław Niemen",
                             "Skaldowie",
                             "Trubadurzy",
                             "Stare Dobre Małżeństwo",
                             "Voo Voo",
                             "Happysad",
                             "Coma",
                             "Strachy na Lachy",
                             "Pidżama Porno",
                             "Akurat",
                             "Zakopower",
                             "Golec uOrkiestra",
                             "Kwiat Jabłoni",
                             "Ralph Kamiński",
                             "Radiohead",
                             "Depeche Mode",
                             "The Cure",
                             "Pink Floyd",
                             "Queen",
                             "Nirvana",
                             "Massive Attack",
                             "Portishead",
                             "Björk",
                             "Sigur Rós",
                             "Röyksopp",
                             "Mötley Crüe",
                             "Beyoncé",
                             "Café Tacvba",
                             "Motörhead",
                             "AC/DC"};

const QStringList words = {
    "miłość",   "noc",     "dzień",   "słońce", "deszcz",   "wiatr",  "morze",   "góry",
    "miasto",   "ulica",   "serce",   "dusza",  "czas",     "życie",  "sen",     "marzenie",
    "droga",    "dom",     "ogień",   "woda",   "żal",      "łza",    "uśmiech", "światło",
    "cień",     "gwiazda", "księżyc", "jesień", "wiosna",   "zima",   "lato",    "radio",
    "piosenka", "taniec",  "wolność", "prawda", "kłamstwo", "pamięć", "cisza",   "krzyk",
    "love",     "night",   "heart",   "dream",  "fire",     "rain",   "city",    "road",
    "time",     "light"};

struct Track {
    QString artist;
    QString title;
};

std::vector<Track> makeTracks(QRandomGenerator& random) {
    std::vector<Track> tracks;
    for (const QString& artist : artists) {
        for (int i = 0; i < 40; ++i) {
            QStringList title;
            const int length = 1 + static_cast<int>(random.bounded(4));
            for (int w = 0; w < length; ++w) {
                title << words[static_cast<int>(random.bounded(words.size()))];
            }
            title.first()[0] = title.first()[0].toUpper();
            if (random.bounded(10) == 0) {
                title << QStringLiteral("(Radio Edit)");
            }
            tracks.push_back({artist, title.join(QLatin1Char(' '))});
        }
    }
    return tracks;
}

// Bulk load with the store's own statements, in one transaction (the store would commit each).
void fill(const QString& path, int plays, const std::vector<Track>& tracks,
          QRandomGenerator& random, qint64 startMs, bool withPlayedDate) {
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* entry = nullptr;
    sqlite3_stmt* fts = nullptr;
    if (withPlayedDate) {
        sqlite3_prepare_v2(db,
                           "INSERT INTO history_entries (track_key, artist, title, reported_at, "
                           "cover_art_url, played_date, played_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                           -1, &entry, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO history_fts(rowid, track_key, artist, title, reported_at, "
                           "played_date) VALUES (?, ?, ?, ?, ?, ?)",
                           -1, &fts, nullptr);
    } else {
        sqlite3_prepare_v2(db,
                           "INSERT INTO history_entries (track_key, artist, title, reported_at, "
                           "cover_art_url, played_at) VALUES (?, ?, ?, ?, ?, ?)",
                           -1, &entry, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO history_fts(rowid, track_key, artist, title, reported_at) "
                           "VALUES (?, ?, ?, ?, ?)",
                           -1, &fts, nullptr);
    }
    for (int i = 0; i < plays; ++i) {
        const Track& track = tracks[random.bounded(static_cast<quint32>(tracks.size()))];
        const qint64 playedAt = startMs + qint64(i) * 210000;  // one play every 3.5 minutes
        const QByteArray key = (track.artist + QChar(0) + track.title).toUtf8();
        const QByteArray artist = track.artist.toUtf8();
        const QByteArray title = track.title.toUtf8();
        const QByteArray reported =
            QTime(0, 0).addMSecs(playedAt % 86400000).toString("HH:mm").toUtf8();
        const QByteArray date = playedDateSearchString(playedAt).toUtf8();
        int n = 1;
        sqlite3_bind_text(entry, n++, key.constData(), key.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(entry, n++, artist.constData(), artist.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(entry, n++, title.constData(), title.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(entry, n++, reported.constData(), reported.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(entry, n++, "https://covers.example/x.jpg", -1, SQLITE_STATIC);
        if (withPlayedDate) {
            sqlite3_bind_text(entry, n++, date.constData(), date.size(), SQLITE_TRANSIENT);
        }
        sqlite3_bind_int64(entry, n++, playedAt);
        sqlite3_step(entry);
        sqlite3_reset(entry);
        const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
        n = 1;
        sqlite3_bind_int64(fts, n++, id);
        sqlite3_bind_text(fts, n++, key.constData(), key.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(fts, n++, artist.constData(), artist.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(fts, n++, title.constData(), title.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(fts, n++, reported.constData(), reported.size(), SQLITE_TRANSIENT);
        if (withPlayedDate) {
            sqlite3_bind_text(fts, n++, date.constData(), date.size(), SQLITE_TRANSIENT);
        }
        sqlite3_step(fts);
        sqlite3_reset(fts);
    }
    sqlite3_finalize(entry);
    sqlite3_finalize(fts);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

struct Samples {
    std::vector<double> ms;
    void add(const QElapsedTimer& timer) { ms.push_back(timer.nsecsElapsed() / 1e6); }
    double at(double p) {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[static_cast<size_t>(p * (ms.size() - 1))];
    }
    void print(const char* name) {
        std::printf("  %-34s p50 %8.3f ms   p99 %8.3f ms   max %8.3f ms   (n=%zu)\n", name, at(0.5),
                    at(0.99), at(1.0), ms.size());
    }
};

template <typename T>
T timed(Samples& samples, QCoro::Task<T>&& task) {
    QElapsedTimer timer;
    timer.start();
    if constexpr (std::is_void_v<T>) {
        awaitBlocking(std::move(task));
        samples.add(timer);
    } else {
        T result = awaitBlocking(std::move(task));
        samples.add(timer);
        return result;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int plays = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 1000000;
    QRandomGenerator random(20261215);
    const std::vector<Track> tracks = makeTracks(random);
    const qint64 start = QDateTime(QDate(2020, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    QTemporaryDir dir;
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("KOV_BENCH_KEEP"));

    std::printf(
        "history_bench: %d plays of %zu tracks by %lld artists (SQLite %s, WAL, "
        "synchronous=NORMAL)\n",
        plays, tracks.size(), static_cast<long long>(artists.size()), sqlite3_libversion());

    QElapsedTimer timer;
    timer.start();
    {
        SongHistoryStore store([&] { return dir.path(); });
        awaitBlocking(store.fetchRecent(1));  // creates the schema
        awaitBlocking(store.close());
        fill(awaitBlocking(store.resolveDatabasePath()), plays, tracks, random, start, true);
    }
    std::printf("  built in %.1f s, file %.1f MB\n", timer.elapsed() / 1000.0,
                QFileInfo(dir.filePath("kov_station/history.db")).size() / 1e6);

    if (!dir.autoRemove()) {
        std::printf("  kept in %s\n", qPrintable(dir.path()));
        std::fflush(stdout);
    }
    Samples open;
    for (int i = 0; i < 5; ++i) {
        SongHistoryStore fresh([&] { return dir.path(); });
        timed(open, fresh.fetchRecent(1));
    }
    open.print("open existing file + fetchRecent(1)");

    SongHistoryStore store([&] { return dir.path(); });
    awaitBlocking(store.fetchRecent(1));

    Samples recent100, recent300;
    for (int i = 0; i < 200; ++i) {
        timed(recent100, store.fetchRecent(100));
        timed(recent300, store.fetchRecent(300));
    }
    recent100.print("fetchRecent(100)");
    recent300.print("fetchRecent(300)");

    const QStringList oneWord = {"kult",       "myslo",     "dżem",  "perfe", "budka",
                                 "mił",        "noc",       "słońc", "radio", "björk",
                                 "łona",       "zawiał",    "rain",  "2024",  "2023-05-0",
                                 "05.03.2021", "podsiadło", "edit",  "zakop", "ż"};
    const QStringList twoWords = {"kult noc",      "lady pank",   "dżem serce", "depeche night",
                                  "myslovitz mił", "queen radio", "2022 kult",  "hey czas",
                                  "sanah miłość",  "coma dusza"};
    Samples searchOne, searchTwo;
    qint64 matches = 0;
    for (int round = 0; round < 10; ++round) {
        for (auto [queries, samples] : {std::pair(&oneWord, &searchOne), {&twoWords, &searchTwo}}) {
            for (const QString& query : *queries) {
                matches += timed(*samples, store.search(query)).size();
                if (round == 0 && samples->ms.back() > 5) {
                    std::printf("  over 5 ms: \"%s\" %.1f ms\n", qPrintable(query),
                                samples->ms.back());
                }
            }
        }
    }
    searchOne.print("search, one word (prefix)");
    searchTwo.print("search, two words (prefix)");

    // The player writes a play every few minutes; leave the database thread idle between writes
    // as it is then, so that a checkpoint it queued has run before the next write.
    Samples record, update;
    for (int i = 0; i < 300; ++i) {
        awaitBlocking(Clock::system().sleep(std::chrono::milliseconds(60)));
        const Track& track = tracks[random.bounded(static_cast<quint32>(tracks.size()))];
        const qint64 playedAt = start + qint64(plays + i) * 210000;
        HistoryPlay play{.trackKey = track.artist + QChar(0) + track.title,
                         .artist = track.artist,
                         .title = track.title,
                         .reportedAt = QStringLiteral("12:00"),
                         .coverArtUrl = std::nullopt,
                         .playedDate = playedDateSearchString(playedAt),
                         .playedAt = playedAt};
        const qint64 id = timed(record, store.recordPlay(play));
        awaitBlocking(Clock::system().sleep(std::chrono::milliseconds(60)));
        play.coverArtUrl = QStringLiteral("https://covers.example/%1.jpg").arg(id);
        timed(update, store.updatePlay(id, play));
    }
    record.print("recordPlay");
    update.print("updatePlay");

    if (dir.autoRemove()) {
        Samples clear;
        timed(clear, store.clearHistory());
        clear.print("clearHistory (all plays)");
    }

    // A version 2 file of 100,000 plays, as earlier releases left it.
    QTemporaryDir oldDir;
    const QString oldPath = oldDir.filePath("kov_station/history.db");
    QDir().mkpath(oldDir.filePath("kov_station"));
    {
        sqlite3* db = nullptr;
        sqlite3_open(oldPath.toUtf8().constData(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE history_entries (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                     "track_key TEXT NOT NULL, artist TEXT NOT NULL, title TEXT NOT NULL, "
                     "reported_at TEXT NOT NULL, cover_art_url TEXT, played_at INTEGER NOT NULL);"
                     "CREATE VIRTUAL TABLE history_fts USING fts5(track_key, artist, title, "
                     "reported_at, content='', contentless_delete=1, tokenize='unicode61');"
                     "CREATE TABLE liked_tracks (track_key TEXT PRIMARY KEY, liked_at INTEGER "
                     "NOT NULL);"
                     "CREATE INDEX history_entries_played_at_idx ON history_entries(played_at "
                     "DESC);"
                     "CREATE INDEX history_entries_track_key_idx ON history_entries(track_key);"
                     "PRAGMA user_version = 2;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        fill(oldPath, 100000, tracks, random, start, false);
    }
    // The window must stay responsive meanwhile: measure the longest gap between ticks of a
    // 1 ms timer on the calling (main) thread while the upgrade runs on the database thread.
    Samples upgrade;
    SongHistoryStore upgraded([&] { return oldDir.path(); });
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGapNs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    ticker.start(1);
    timed(upgrade, upgraded.fetchRecent(1));
    ticker.stop();
    upgrade.print("open + upgrade v2 -> v3, 100k plays");
    std::printf("  main thread's longest stall during the upgrade: %.1f ms\n", longestGapNs / 1e6);

    std::printf("  (%lld rows returned by the searches)\n", static_cast<long long>(matches));
    return 0;
}
