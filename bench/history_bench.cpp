// History at the size of years of listening: builds 1,000,000 plays in a temporary directory and
// prints how long the store's operations take, end to end through the async API, cold (the first
// run after reopening with the files dropped from the page cache) and warm (repeated runs).
// Usage: history_bench [plays]
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "async/clock.h"
#include "async/start_detached.h"
#include "bench_verdict.h"
#include "history/song_history_store.h"
#include "player/history_feed.h"
#include "wait_for.h"

namespace {

// The position in this list matters as well as the spelling: makeTracks draws random numbers while
// walking it, so inserting or moving a name changes the titles of the artists after it. At 40
// tracks each, the 56 artists give 2,240 tracks. Several queries in main are prefixes of these
// names.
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

// Titles are drawn by index from these lower-case words. The search queries in main reuse some of
// them (miłość, noc, serce, radio), so removing one here can leave a timed query with far fewer
// rows to find.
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

// The generator is shared with fill and playAt, so one draw more or less here shifts what they
// pick afterwards. Titles are not checked for repeats: a one-word title has only 50 choices, so an
// artist can get the same track twice, which only makes it played more often.
std::vector<Track> makeTracks(QRandomGenerator& random) {
    std::vector<Track> tracks;
    for (const QString& artist : artists) {
        for (int i = 0; i < 40; ++i) {
            QStringList title;
            // bounded(4) gives 0 to 3, so a title has one to four words and the first() below has
            // an element to work on.
            const int length = 1 + static_cast<int>(random.bounded(4));
            for (int w = 0; w < length; ++w) {
                title << words[static_cast<int>(random.bounded(words.size()))];
            }
            // Changing the character detaches this string from the one it shares data with in
            // words, so the list itself stays lower-case.
            title.first()[0] = title.first()[0].toUpper();
            // About one title in ten gets the suffix. It gives the query "edit" its matches and
            // adds to those of "radio", which is also an ordinary word in the list.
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
    // The tables must exist already: main lets the store create them and close the file, or
    // creates an older version's tables by hand. withPlayedDate must agree with those tables,
    // because a version 2 file has no played_date column in either of them.
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // The store merges the index in steps after each write; a bulk load merges as it goes.
    if (withPlayedDate) {
        // FTS5 takes settings as inserts into a column named after the table, with the value in
        // rank. At 4, a level of the index is merged once it holds four segments, so a million
        // inserts don't pile up segments that searches would have to visit one by one.
        sqlite3_exec(db, "INSERT INTO history_fts(history_fts, rank) VALUES('automerge', 4)",
                     nullptr, nullptr, nullptr);
    }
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
    // One play in ten thousand is of a track played nowhere else: the rare word's matches are
    // spread over the whole history.
    const Track rare{QStringLiteral("Orkiestra Dęta"), QStringLiteral("Kołysanka dla Zosi")};
    for (int i = 0; i < plays; ++i) {
        // The draw is made even for a play that turns out to be the rare track, so the rare plays
        // don't shift the random sequence of the others.
        const Track& picked = tracks[random.bounded(static_cast<quint32>(tracks.size()))];
        // Plays 5,000, 15,000, 25,000 and so on are the rare track: 100 of a million, 10 of
        // 100,000, and none when there are 5,000 plays or fewer.
        const Track& track = i % 10000 == 5000 ? rare : picked;
        // The cast comes before the multiplication because 1,000,000 * 210,000 is far beyond a
        // 32-bit int. A million plays span about 2,430 days, from 2020 into 2026, which covers the
        // dates main searches for; 100,000 plays span only some 243 days and don't reach 2021.
        const qint64 playedAt = startMs + qint64(i) * 210000;  // one play every 3.5 minutes
        // A null character separates artist and title, so two different pairs can't run together
        // into one key. playAt builds its keys the same way.
        const QByteArray key = (track.artist + QChar(0) + track.title).toUtf8();
        const QByteArray artist = track.artist.toUtf8();
        const QByteArray title = track.title.toUtf8();
        // The remainder of a day's milliseconds is the time of day in UTC: 210,000 ms past
        // midnight is 00:03:30 and is written as "00:03".
        const QByteArray reported =
            QTime(0, 0).addMSecs(playedAt % 86400000).toString("HH:mm").toUtf8();
        const QByteArray date = playedDateSearchString(playedAt).toUtf8();
        // A running index lets the optional date be left out without renumbering: played_at is
        // parameter 7 with the date and 6 without it.
        int n = 1;
        // The length has to be passed: with -1 SQLite would stop at the null character inside the
        // key and store the artist alone. SQLITE_TRANSIENT makes SQLite copy the bytes, since
        // these arrays last only for this pass of the loop.
        sqlite3_bind_text(entry, n++, key.constData(), key.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(entry, n++, artist.constData(), artist.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(entry, n++, title.constData(), title.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(entry, n++, reported.constData(), reported.size(), SQLITE_TRANSIENT);
        // A literal lives as long as the program, so SQLITE_STATIC spares a copy for each row.
        sqlite3_bind_text(entry, n++, "https://covers.example/x.jpg", -1, SQLITE_STATIC);
        if (withPlayedDate) {
            sqlite3_bind_text(entry, n++, date.constData(), date.size(), SQLITE_TRANSIENT);
        }
        sqlite3_bind_int64(entry, n++, playedAt);
        sqlite3_step(entry);
        // A stepped statement must be reset before it can be bound and run again. The old bindings
        // survive the reset, but each pass sets all of them anew.
        sqlite3_reset(entry);
        // The index row takes the id of the entry just inserted, so that a match in history_fts
        // leads to its row in history_entries. It has to be read before the insert into
        // history_fts, which sets the last rowid itself.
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
    // Statements go before the connection: sqlite3_close refuses to close one that still has
    // unfinalized statements.
    sqlite3_finalize(entry);
    sqlite3_finalize(fts);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (withPlayedDate) {
        // The setting is stored in the index, not in the connection, so the value used for loading
        // would stay in the file. 0 turns automatic merging off again before the store uses it.
        sqlite3_exec(db, "INSERT INTO history_fts(history_fts, rank) VALUES('automerge', 0)",
                     nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}

// Holds the milliseconds of each run of one operation. Only the order of adding makes ms.back()
// the latest run, and at() sorts the vector in place, so ms.back() must be read before the first
// call of at().
struct Samples {
    std::vector<double> ms;
    void add(const QElapsedTimer& timer) { ms.push_back(timer.nsecsElapsed() / 1e6); }
    double at(double p) {
        std::sort(ms.begin(), ms.end());
        // Takes the sample at the rounded-down rank, without interpolation. Of 5 samples p50 is
        // index 2, the median, and p99 is index 3 (0.99 * 4 = 3.96), not the maximum; of 300
        // samples p99 is index 296, the fourth largest. With no samples the result is -1.
        return ms.empty() ? -1 : ms[static_cast<size_t>(p * (ms.size() - 1))];
    }
    // An empty name is used for the warm row printed under its cold one. The verdict is text the
    // caller has already worked out; nothing is judged here.
    void print(const char* name, const char* cache, const std::string& verdict) {
        std::printf("  %-36s %-4s p50 %8.3f ms   p99 %8.3f ms   max %8.3f ms   (n=%zu)  %s\n", name,
                    cache, at(0.5), at(0.99), at(1.0), ms.size(), verdict.c_str());
    }
};

// Waits for one operation on the calling thread and adds its wall time to samples. If
// awaitBlocking throws, no sample is added and the exception goes on to the caller.
template <typename T>
T timed(Samples& samples, QCoro::Task<T>&& task) {
    QElapsedTimer timer;
    timer.start();
    // A result of type void can't be held in a variable, hence the two branches.
    if constexpr (std::is_void_v<T>) {
        awaitBlocking(std::move(task));
        samples.add(timer);
    } else {
        T result = awaitBlocking(std::move(task));
        // Taken before the return, so that handing over the rows and whatever the caller does with
        // them isn't counted.
        samples.add(timer);
        return result;
    }
}

/// Percent of the file's pages in the page cache, or -1 when it cannot be told.
double residentPercent(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // The size decides whether there is anything to measure: mmap rejects a length of 0, so an
    // empty file gives -1, as does any call here that fails.
    struct stat info {};
    double percent = -1;
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        // Mapping the file doesn't read it. mincore then reports on the pages without touching
        // them, so the measurement doesn't bring in what it is looking for.
        void* map = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const long page = ::sysconf(_SC_PAGESIZE);
            // mincore fills one byte per page, a partly used last page included, so the division
            // rounds up: with 4,096-byte pages a 10,000-byte file needs 3 bytes.
            std::vector<unsigned char> pages(size_t((info.st_size + page - 1) / page));
            if (::mincore(map, size_t(info.st_size), pages.data()) == 0) {
                // Only the lowest bit of each byte says whether the page is resident; the others
                // are reserved and have to be masked out.
                const auto resident = std::count_if(pages.begin(), pages.end(),
                                                    [](unsigned char p) { return p & 1; });
                percent = 100.0 * double(resident) / double(pages.size());
            }
            ::munmap(map, size_t(info.st_size));
        }
    }
    ::close(fd);
    return percent;
}

/// Drops a closed database and its -wal/-shm from the page cache: written back first
/// (fdatasync), since only clean pages can be dropped, then posix_fadvise(DONTNEED), which
/// needs no privileges. Records how much of the database file stayed resident.
class CacheDropper {
public:
    // The caller must have closed the database first. The result is true when at most 1 % of the
    // database file is still resident, and false when that can't be measured; the counters below
    // carry the same information to the summary at the end of main.
    bool drop(const QString& database) {
        for (const QString& path :
             {database, QString(database + "-wal"), QString(database + "-shm")}) {
            const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                continue;  // a cleanly closed database leaves no log behind
            }
            // A length of 0 means up to the end of the file. The advice is given only after a
            // successful write-back.
            const bool ok =
                ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
            ::close(fd);
            // Counted per file, so one drop can add up to three.
            if (!ok) {
                ++failures;
            }
        }
        const double resident = residentPercent(database);
        // The start value of -1 is below any reading, so the first real one replaces it, and a
        // later failed measurement can't lower it. Still -1 at the end means that no drop could be
        // measured.
        worstResident = std::max(worstResident, resident);
        ++drops;
        return resident >= 0 && resident <= 1.0;
    }
    int drops = 0;
    int failures = 0;
    double worstResident = -1;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that isn't a number, so such an argument ends up as the minimum of
    // 1,000 plays.
    const int plays = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 1000000;
    // A fixed seed gives the same tracks and the same plays on each run, so that figures from
    // different runs can be compared.
    QRandomGenerator random(20261215);
    const std::vector<Track> tracks = makeTracks(random);
    const qint64 start = QDateTime(QDate(2020, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    QTemporaryDir dir;
    // Any value that isn't empty keeps the directory, even "0". It also skips the clearHistory
    // measurement at the end, which would empty the kept database.
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("KOV_BENCH_KEEP"));
    BenchVerdict verdict;
    CacheDropper cache;
    // The targets are printed in the header and judged further down through verdict; a change here
    // reaches both places.
    constexpr double searchP50TargetMs = 3;
    constexpr double searchP99TargetMs = 10;
    constexpr double recordP99TargetMs = 5;
    constexpr double upgradeTargetSeconds = 3;
    // Each cold sample needs a close, a drop and a reopen of its own, hence only a few. With five
    // samples, the p99 column shows the second slowest.
    constexpr int coldRuns = 5;

    QElapsedTimer timer;
    timer.start();
    QString path;
    {
        SongHistoryStore store([&] { return dir.path(); });
        // The order matters: the read creates the file and its tables, the close gives the file
        // up, and only then does fill write to it through a connection of its own.
        awaitBlocking(store.fetchRecent(1));  // creates the schema
        awaitBlocking(store.close());
        path = awaitBlocking(store.resolveDatabasePath());
        fill(path, plays, tracks, random, start, true);
    }
    const double builtSeconds = timer.elapsed() / 1000.0;
    // Read before the first drop, so the summary can show how much was cached before and after
    // dropping.
    const double residentAfterBuild = residentPercent(path);
    const QStorageInfo volume(dir.path());
    std::printf(
        "history_bench: the history store's operations end to end through its async API (the "
        "main thread awaits, SQLite runs on the database thread), wall time on the main thread\n"
        "  store: %d plays of %zu tracks by %lld artists, SQLite %s, WAL, synchronous=NORMAL; "
        "built in %.1f s, file %.1f MB on %s (%s)\n"
        "  cold:  the first run after the store was closed, the database with its -wal/-shm "
        "written back (fdatasync) and dropped from the page cache\n"
        "         (posix_fadvise DONTNEED), and the store reopened with a read of the liked "
        "tracks; the open itself is timed on its own\n"
        "  warm:  the same store kept open, the operation repeated\n"
        "  targets: every search shape p50 <= %.0f ms and p99 <= %.0f ms warm; recordPlay p99 "
        "<= %.0f ms warm; an upgrade <= %.0f s per 100k plays\n",
        plays, tracks.size(), static_cast<long long>(artists.size()), sqlite3_libversion(),
        builtSeconds, QFileInfo(path).size() / 1e6, volume.fileSystemType().constData(),
        volume.device().constData(), searchP50TargetMs, searchP99TargetMs, recordP99TargetMs,
        upgradeTargetSeconds);
    if (!dir.autoRemove()) {
        std::printf("  kept in %s\n", qPrintable(dir.path()));
    }
    std::fflush(stdout);

    try {
        Samples openCold, openWarm;
        for (int i = 0; i < coldRuns; ++i) {
            // Dropped before the new store exists, while the database is closed. The first call on
            // the store then has to open the file, so the sample covers the open as well as the
            // read.
            cache.drop(path);
            SongHistoryStore fresh([&] { return dir.path(); });
            timed(openCold, fresh.fetchRecent(1));
        }
        for (int i = 0; i < coldRuns; ++i) {
            SongHistoryStore fresh([&] { return dir.path(); });
            timed(openWarm, fresh.fetchRecent(1));
        }

        SongHistoryStore store([&] { return dir.path(); });
        // Puts the store into the state each cold sample starts from. The close must come before
        // the drop, which works on closed files. The read of the liked tracks reopens the
        // database, so the cost of opening isn't counted in the operation timed next.
        const auto reopenCold = [&] {
            awaitBlocking(store.close());
            cache.drop(path);
            awaitBlocking(store.fetchLikedTrackKeys());
        };

        Samples recent100Cold, recent300Cold, recent100, recent300;
        for (int i = 0; i < coldRuns; ++i) {
            reopenCold();
            timed(recent100Cold, store.fetchRecent(100));
            // Needed again between the two: otherwise the 300 rows would be read partly from pages
            // the first 100 have just brought in.
            reopenCold();
            timed(recent300Cold, store.fetchRecent(300));
        }

        // Many of these are words cut short, as they are while someone is typing. Each of the 20
        // gives one cold sample and ten warm ones; the ten pairs below do the same.
        const QStringList oneWord = {"kult",       "myslo",     "dżem",  "perfe", "budka",
                                     "mił",        "noc",       "słońc", "radio", "björk",
                                     "łona",       "zawiał",    "rain",  "2024",  "2023-05-0",
                                     "05.03.2021", "podsiadło", "edit",  "zakop", "ż"};
        const QStringList twoWords = {"kult noc",      "lady pank",   "dżem serce", "depeche night",
                                      "myslovitz mił", "queen radio", "2022 kult",  "hey czas",
                                      "sanah miłość",  "coma dusza"};
        Samples searchOneCold, searchTwoCold, searchOne, searchTwo;
        // Adds up the rows returned by the timed searches, for the last line of the results. The
        // runs that only fill the caches are left out.
        qint64 matches = 0;
        // The first element spells out std::pair, which fixes the type of the list; the second can
        // then be written in bare braces.
        for (auto [queries, samples] :
             {std::pair(&oneWord, &searchOneCold), {&twoWords, &searchTwoCold}}) {
            for (const QString& query : *queries) {
                reopenCold();
                matches += timed(*samples, store.search(query)).size();
            }
        }

        // Warm: one run to fill the caches, then the runs that count.
        awaitBlocking(store.fetchRecent(100));
        awaitBlocking(store.fetchRecent(300));
        for (int i = 0; i < 200; ++i) {
            timed(recent100, store.fetchRecent(100));
            timed(recent300, store.fetchRecent(300));
        }
        QMap<QString, Samples> perQuery;
        // Round 0 runs each query once without timing it; rounds 1 to 10 count. Going through all
        // queries in every round, rather than repeating one, means that other searches run between
        // two samples of the same query.
        for (int round = 0; round < 11; ++round) {
            for (auto [queries, samples] :
                 {std::pair(&oneWord, &searchOne), {&twoWords, &searchTwo}}) {
                for (const QString& query : *queries) {
                    if (round == 0) {
                        awaitBlocking(store.search(query));
                        continue;
                    }
                    matches += timed(*samples, store.search(query)).size();
                    // The sample timed() has just added, filed under its query as well. This
                    // relies on samples not having been sorted yet.
                    perQuery[query].ms.push_back(samples->ms.back());
                }
            }
        }
        // Each shape of query a listener types, warm: 20 runs of each query after one that
        // fills the caches.
        struct Shape {
            const char* name;
            QStringList queries;
            Samples samples;
        };
        // The rare words occur only in the track fill plays once in 10,000, so a million plays
        // hold 100 of them. The common prefixes stand at the other end, where a very large share
        // of the history may match.
        std::vector<Shape> shapes = {
            {"one rare word", {"kołysanka", "zosi", "kołys"}, {}},
            {"one common word", {"miłość", "noc", "serce", "kult"}, {}},
            {"common prefix \"2\"", {"2"}, {}},
            {"common prefix \"20\"", {"20"}, {}},
            {"common prefix \"2024\"", {"2024"}, {}},
            {"common prefix \"radio\"", {"radio"}, {}},
            {"a full date", {"2023-05-04", "04.05.2023", "2021-11-30"}, {}},
            {"a date's prefix", {"2023-05-0", "05.03.20"}, {}},
            {"two words", {"kult noc", "lady pank", "queen radio", "2022 kult", "hey czas"}, {}},
            {"three words",
             {"lady pank serce", "queen radio edit", "kult noc 2024", "sanah miłość serce"},
             {}},
            {"Polish letters", {"żal", "łza", "dżem", "ż", "świat", "księż"}, {}},
        };
        for (Shape& shape : shapes) {
            for (const QString& query : shape.queries) {
                awaitBlocking(store.search(query));
                for (int run = 0; run < 20; ++run) {
                    matches += timed(shape.samples, store.search(query)).size();
                    // A query that is also in one of the lists above, such as "kult", gets these
                    // 20 runs on top of its 10, so its median in the list of slow queries is taken
                    // over 30.
                    perQuery[query].ms.push_back(shape.samples.ms.back());
                }
            }
        }

        // Typing into the search: ten keystrokes 50 ms apart through the list's own feed, and
        // the time from the last one until the list holds its answer. Searches the later keys
        // outdated must not hold it up.
        Samples typing;
        // The feed below works on the same directory, so this store closes the file first. The
        // next reopenCold opens it again.
        awaitBlocking(store.close());
        {
            HistoryFeed feed(Clock::system(), [&] { return dir.path(); });
            awaitBlocking(feed.load());
            for (const QString& text : {"dawid podsiadło", "sanah miłość", "radio edit kult",
                                        "2023-05-04", "lady pank serce", "kołysanka dla"}) {
                // Each text has at least ten characters, so each gives exactly ten keystrokes.
                // "dawid podsiadło" is typed as far as "dawid pods".
                const QString typed = text.left(10);
                QElapsedTimer sinceLastKey;
                for (int key = 1; key <= typed.size(); ++key) {
                    if (key > 1) {
                        awaitBlocking(Clock::system().sleep(std::chrono::milliseconds(50)));
                    }
                    // Restarted at each key, so in the end it holds the time since the last one.
                    // The search isn't awaited: the next key comes after 50 ms whether or not the
                    // previous search has finished.
                    sinceLastKey.start();
                    startDetached(feed.setSearchQuery(typed.left(key)));
                }
                QEventLoop shown;
                // Both conditions are needed: the query can be the typed one while its rows are
                // still loading, and loading can end for an earlier key's text.
                const auto answered = [&] {
                    return !feed.isLoading() && feed.searchQuery() == typed;
                };
                const QMetaObject::Connection watch =
                    QObject::connect(&feed, &HistoryFeed::historyChanged, &shown, [&] {
                        if (answered()) {
                            shown.quit();
                        }
                    });
                // Checked after connecting and before entering the loop. If the answer is already
                // there, there may be no further signal to end exec(), and the benchmark would
                // hang.
                if (!answered()) {
                    shown.exec();
                }
                typing.add(sinceLastKey);
                // The lambda refers to variables of this pass of the loop, and it has no part in
                // the change made by clearing the query below.
                QObject::disconnect(watch);
                startDetached(feed.setSearchQuery(QString()));
                // Gives the cleared search time to settle, so that its work doesn't count towards
                // the next text.
                awaitBlocking(Clock::system().sleep(std::chrono::milliseconds(300)));
            }
            feed.dispose();
        }
        (void)waitForExitWork(std::chrono::seconds(10));

        // The player writes a play every few minutes; leave the database thread idle between
        // writes as it is then, so that a checkpoint it queued has run before the next write.
        Samples recordCold, updateCold, record, update;
        // Continues the timeline of fill, whose last play has index plays - 1, so each play made
        // here is newer than all those in the file and no two share a time.
        const auto playAt = [&](int i) {
            const Track& track = tracks[random.bounded(static_cast<quint32>(tracks.size()))];
            const qint64 playedAt = start + qint64(plays + i) * 210000;
            return HistoryPlay{.trackKey = track.artist + QChar(0) + track.title,
                               .artist = track.artist,
                               .title = track.title,
                               .reportedAt = QStringLiteral("12:00"),
                               .coverArtUrl = std::nullopt,
                               .playedDate = playedDateSearchString(playedAt),
                               .playedAt = playedAt};
        };
        int written = 0;
        for (int i = 0; i < coldRuns; ++i) {
            HistoryPlay play = playAt(written++);
            // The play is made ready before the reopen, and the reopen is repeated before the
            // update; otherwise the update would find the pages the insert has just used.
            reopenCold();
            const qint64 id = timed(recordCold, store.recordPlay(play));
            reopenCold();
            // The id makes the address different for each play. The play was recorded without a
            // cover, so the update has a real change to write.
            play.coverArtUrl = QStringLiteral("https://covers.example/%1.jpg").arg(id);
            timed(updateCold, store.updatePlay(id, play));
        }
        for (int i = 0; i < 300; ++i) {
            awaitBlocking(Clock::system().sleep(std::chrono::milliseconds(60)));
            HistoryPlay play = playAt(written++);
            const qint64 id = timed(record, store.recordPlay(play));
            awaitBlocking(Clock::system().sleep(std::chrono::milliseconds(60)));
            play.coverArtUrl = QStringLiteral("https://covers.example/%1.jpg").arg(id);
            timed(update, store.updatePlay(id, play));
        }

        // For the rows that have no target: they are printed for comparison only.
        const std::string reference = BenchVerdict::forReference();
        openCold.print("open existing file + fetchRecent(1)", "cold", reference);
        openWarm.print("", "warm", reference);
        recent100Cold.print("fetchRecent(100)", "cold", reference);
        recent100.print("", "warm", reference);
        recent300Cold.print("fetchRecent(300)", "cold", reference);
        recent300.print("", "warm", reference);
        searchOneCold.print("search, one word (prefix)", "cold", reference);
        searchOne.print("", "warm", reference);
        searchTwoCold.print("search, two words (prefix)", "cold", reference);
        searchTwo.print("", "warm", reference);
        std::printf("  search by shape, warm:\n");
        for (Shape& shape : shapes) {
            // Judged on all runs of the shape's queries together, so one slow query can be hidden
            // in a good p50. The list of slow queries printed below the rows shows it by name.
            const std::string p50 =
                verdict.atMost(shape.samples.at(0.5), searchP50TargetMs, "ms (p50)");
            const std::string p99 =
                verdict.atMost(shape.samples.at(0.99), searchP99TargetMs, "ms (p99)");
            shape.samples.print(shape.name, "warm", p50 + ", " + p99);
        }
        QStringList slow;
        for (auto it = perQuery.begin(); it != perQuery.end(); ++it) {
            // Only for the reader: the list doesn't go through verdict. QMap goes through its keys
            // in order, so the queries come out sorted by text, not by time.
            if (it->at(0.5) > searchP50TargetMs) {
                slow << QStringLiteral("\"%1\" %2").arg(it.key()).arg(it->at(0.5), 0, 'f', 1);
            }
        }
        std::printf("  queries over %.0f ms warm (p50, ms): %s\n", searchP50TargetMs,
                    slow.isEmpty() ? "none" : qPrintable(slow.join(QStringLiteral(", "))));
        typing.print("typing: last of 10 keys 50 ms apart", "warm", reference);
        recordCold.print("recordPlay", "cold", reference);
        record.print("", "warm", verdict.atMost(record.at(0.99), recordP99TargetMs, "ms (p99)"));
        updateCold.print("updatePlay", "cold", reference);
        update.print("", "warm", reference);

        if (dir.autoRemove()) {
            // Once only: it empties the store. Warm, as the store has been in use.
            Samples clear;
            timed(clear, store.clearHistory());
            clear.print("clearHistory (all plays)", "warm", reference);
        }
        std::printf("  (%lld rows returned by the searches)\n", static_cast<long long>(matches));
    } catch (const std::exception& error) {
        // Without a working store the remaining figures mean little, so the run ends here and the
        // upgrades aren't tried.
        verdict.failed("a store operation failed: %s", error.what());
        return verdict.finish("history_bench");
    }

    // Version 2 and 3 files of 100,000 plays, as earlier releases left them: each upgraded once
    // just written (warm) and once more, built again, after dropping it from the page cache
    // (cold).
    for (const auto& [version, cold] : {std::pair(2, false), {2, true}, {3, false}, {3, true}}) {
        QTemporaryDir oldDir;
        // The file must lie where the store looks for it under the directory it is given below, or
        // there would be nothing for it to upgrade.
        const QString oldPath = oldDir.filePath("kov_station/history.db");
        // sqlite3_open can create the file but not the directory it lies in.
        QDir().mkpath(oldDir.filePath("kov_station"));
        {
            sqlite3* db = nullptr;
            sqlite3_open(oldPath.toUtf8().constData(), &db);
            const bool three = version == 3;
            // These are the tables of the old versions and must stay as they are when the current
            // schema changes. The two versions differ in played_date, present in both tables of
            // version 3 only. user_version is the number in the file that tells which of them it
            // is.
            const std::string schema =
                std::string(
                    "CREATE TABLE history_entries (id INTEGER PRIMARY KEY "
                    "AUTOINCREMENT, track_key TEXT NOT NULL, artist TEXT NOT NULL, "
                    "title TEXT NOT NULL, reported_at TEXT NOT NULL, cover_art_url "
                    "TEXT, ") +
                (three ? "played_date TEXT NOT NULL, " : "") +
                "played_at INTEGER NOT NULL);"
                "CREATE VIRTUAL TABLE history_fts USING fts5(track_key, artist, title, "
                "reported_at, " +
                (three ? "played_date, " : "") +
                "content='', contentless_delete=1, tokenize='unicode61');"
                "CREATE TABLE liked_tracks (track_key TEXT PRIMARY KEY, liked_at INTEGER "
                "NOT NULL);"
                "CREATE INDEX history_entries_played_at_idx ON history_entries(played_at "
                "DESC);"
                "CREATE INDEX history_entries_track_key_idx ON history_entries(track_key);"
                "PRAGMA user_version = " +
                std::to_string(version) + ";";
            sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr);
            sqlite3_close(db);
            // fill opens the file itself, so the connection that made the tables is closed first.
            // The last argument keeps its statements in line with the columns created above.
            fill(oldPath, 100000, tracks, random, start, three);
        }
        if (cold) {
            // Without the drop, the pages written by fill are still largely in the cache, which is
            // what the warm case wants.
            cache.drop(oldPath);
        }
        // The window must stay responsive meanwhile: the longest gap between ticks of a 1 ms
        // timer on the calling (main) thread while the upgrade runs on the database thread.
        Samples upgrade;
        SongHistoryStore upgraded([&] { return oldDir.path(); });
        QElapsedTimer sinceTick;
        sinceTick.start();
        // The gap includes the normal millisecond between ticks, so about 1 ms is the best
        // possible figure, not 0.
        qint64 longestGapNs = 0;
        QTimer ticker;
        // Asks Qt for millisecond accuracy, so that the timer's own leeway isn't taken for a
        // stall.
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        ticker.start(1);
        try {
            // The file is upgraded as part of its first use, so this one call covers the open, the
            // upgrade and a small read.
            timed(upgrade, upgraded.fetchRecent(1));
        } catch (const std::exception& error) {
            verdict.failed("the upgrade failed: %s", error.what());
            continue;
        }
        ticker.stop();
        const std::string name = "open + upgrade v" + std::to_string(version) + " -> v" +
                                 std::to_string(HistoryDatabase::schemaVersion) + ", 100k plays";
        // There is a single sample, so its maximum is the sample itself; dividing by 1,000 turns
        // it into the seconds of the target. The target is per 100,000 plays, which is just what
        // the file holds.
        upgrade.print(name.c_str(), cold ? "cold" : "warm",
                      verdict.atMost(upgrade.at(1.0) / 1000, upgradeTargetSeconds, "s"));
        {
            // Counts through a separate connection, so the check doesn't depend on the store's own
            // queries.
            sqlite3* db = nullptr;
            sqlite3_open(oldPath.toUtf8().constData(), &db);
            sqlite3_stmt* count = nullptr;
            sqlite3_prepare_v2(db, "SELECT count(*) FROM history_entries", -1, &count, nullptr);
            // If the count can't be read, -1 differs from 100,000 and the check below fails rather
            // than passes.
            const qint64 rows =
                sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
            sqlite3_finalize(count);
            sqlite3_close(db);
            std::printf("  %-36s %-4s every play kept: %lld of 100000  %s\n", "",
                        cold ? "cold" : "warm", static_cast<long long>(rows),
                        verdict.holds(rows == 100000).c_str());
        }
        std::printf("  %-36s %-4s main thread's longest stall %.1f ms  %s\n", "",
                    cold ? "cold" : "warm", longestGapNs / 1e6,
                    BenchVerdict::forReference().c_str());
    }

    std::printf(
        "  page cache: %.0f %% of the file resident after the build; dropped %d times, at most "
        "%.1f %% resident after a drop, %d fdatasync/fadvise call(s) failed\n",
        residentAfterBuild, cache.drops, cache.worstResident, cache.failures);
    // One drop that left more than 1 % behind is enough for the warning, as the worst figure is
    // kept over the whole run. It qualifies the cold figures but doesn't change the verdict.
    if (cache.failures > 0 || cache.worstResident < 0 || cache.worstResident > 1.0) {
        std::printf(
            "  the page cache could not be dropped every time: cold figures include "
            "cached pages\n");
    }
    return verdict.finish("history_bench");
}
