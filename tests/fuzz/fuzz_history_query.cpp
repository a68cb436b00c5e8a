// libFuzzer target: what a listener types into the history search field, read the way
// HistoryFeed reads it: a jump query ("wczoraj", "12.03 18:30", "7:05") lists the newest plays
// and finds the one it names, anything else goes to the full-text search. The database is a
// temporary file with fixed plays whose titles hold diacritics, quotes and FTS5 operators.
//
// Byte 0 picks how the rest is read (bit 0: UTF-16 instead of UTF-8, so lone surrogates and
// NULs come through), the moment taken as now (bits 1-2) and whether a jump query is searched
// as text too (bit 3).
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "history/history_jump_query.h"
#include "history/song_history_record.h"
#include "history/song_history_store.h"
#include "history/song_history_store_error.h"
#include "text/remote_text.h"
#include "wait_for.h"

namespace {

struct Track {
    const char* artist;
    const char* title;
};

// Each played three times: more plays than a search returns, so that common words take the
// search's shortcut over the newest ids.
constexpr Track tracks[] = {
    {"Zespół Łąka", "Źdźbło na wietrze"},
    {"Kult", "Arahja"},
    {"Maanam", "Kocham cię, kochanie moje"},
    {"Czesław Niemen", "Dziwny jest ten świat"},
    {"Perfect", "Nie płacz Ewka"},
    {"Lady Pank", "Mniej niż zero"},
    {"O'Brien & Sons", "Don't \"Stop\" Now"},
    {"AND", "OR NOT"},
    {"NEAR", "NEAR(a b, 3)"},
    {"title:", "artist: * ^ + -"},
    {"\"", "\"\""},
    {"Robert'); DROP TABLE history_entries; --", "x' OR '1'='1"},
    {"100%", "_under_score_ and 50% off"},
    {"Björk", "Jóga"},
    {"Sigur Rós", "Hoppípolla"},
    {"Mötley Crüe", "Dr. Feelgood"},
    {"Ǆemal", "Ǉubav"},
    {"東京事変", "群青日和"},
    {"Ελληνικά", "Τραγούδι"},
    {"Кино", "Группа крови"},
    {"a\tb", "line\nbreak"},
    {"", "Bez wykonawcy"},
    {"Bez tytułu", ""},
    {"Ｆｕｌｌｗｉｄｔｈ", "ＡＢＣ"},
    {"e\u0301cole", "école"},
    {"Emoji 🎵", "🎶 Nuty 🎶"},
    {"12:30", "18.03 7:05"},
    {"wczoraj", "3 dni temu"},
    {"Dżem", "Wehikuł czasu"},
    {"Republika", "Biała flaga"},
    {"Myslovitz", "Długość dźwięku samotności"},
    {"T.Love", "King"},
    {"Hey", "Teksański"},
    {"Voo Voo", "Nim stanie się tak, jak gdyby nigdy nic"},
    {"*", "**"},
    {"kov", "radio kov"},
};
constexpr int playsPerTrack = 3;
constexpr qsizetype trackCount = sizeof tracks / sizeof tracks[0];
constexpr qsizetype playCount = trackCount * playsPerTrack;

/// Moments taken as now: an ordinary day, the spring and autumn daylight-saving changes and
/// a leap day.
QDateTime nowFor(int index) {
    static const QDateTime nows[] = {
        QDateTime(QDate(2026, 3, 30), QTime(9, 15), Qt::LocalTime),
        QDateTime(QDate(2026, 3, 29), QTime(3, 5), Qt::LocalTime),
        QDateTime(QDate(2026, 10, 25), QTime(2, 30), Qt::LocalTime),
        QDateTime(QDate(2028, 2, 29), QTime(23, 59), Qt::LocalTime),
    };
    return nows[index];
}

struct Fixture {
    QTemporaryDir dir;
    SongHistoryStore store{[this] { return dir.path(); }};
    QHash<qint64, SongHistoryRecord> plays;  // by id
};

Fixture* fixture = nullptr;

[[noreturn]] void fail(const char* why) {
    fprintf(stderr, "fuzz_history_query: %s\n", why);
    abort();
}

void fillHistory(Fixture& f) {
    // Played every 37 minutes over the spring change; every 13th play is recorded late (its
    // time lies after the plays recorded next), as a play patched in after a restart.
    const QDateTime at(QDate(2026, 3, 27), QTime(18, 0), Qt::LocalTime);
    for (qsizetype i = 0; i < playCount; ++i) {
        const Track& track = tracks[i % trackCount];
        const QString artist = QString::fromUtf8(track.artist);
        const QString title = QString::fromUtf8(track.title);
        const QDateTime playedAt = at.addSecs(i * 37 * 60 + (i % 13 == 0 ? 6 * 3600 : 0));
        const qint64 ms = playedAt.toMSecsSinceEpoch();
        HistoryPlay play{.trackKey = artist + QChar(0) + title,
                         .artist = artist,
                         .title = title,
                         .reportedAt = playedAt.toString(QStringLiteral("HH:mm")),
                         .coverArtUrl = std::nullopt,
                         .playedDate = playedDateSearchString(ms),
                         .playedAt = ms};
        const qint64 id = awaitBlocking(f.store.recordPlay(play));
        f.plays.insert(id, SongHistoryRecord{.id = id,
                                             .trackKey = play.trackKey,
                                             .artist = artist,
                                             .title = title,
                                             .reportedAt = play.reportedAt,
                                             .coverArtUrl = std::nullopt,
                                             .playedDate = play.playedDate,
                                             .playedAt = ms,
                                             .liked = false});
    }
    for (qsizetype i = 0; i < trackCount; i += 4) {
        const QString key =
            QString::fromUtf8(tracks[i].artist) + QChar(0) + QString::fromUtf8(tracks[i].title);
        awaitBlocking(f.store.setLiked(key, true));
        for (SongHistoryRecord& record : f.plays) {
            record.liked = record.liked || record.trackKey == key;
        }
    }
}

/// Every record is one of the fixed plays, unchanged, newest first.
void checkRecords(const QList<SongHistoryRecord>& records, qint64 limit) {
    if (records.size() > limit) {
        fail("more records than asked for");
    }
    for (qsizetype i = 0; i < records.size(); ++i) {
        const auto play = fixture->plays.constFind(records[i].id);
        if (play == fixture->plays.cend() || *play != records[i]) {
            fail("a record that was never stored");
        }
        if (i > 0 && (records[i - 1].playedAt < records[i].playedAt ||
                      (records[i - 1].playedAt == records[i].playedAt &&
                       records[i - 1].id < records[i].id))) {
            fail("records out of order");
        }
    }
}

QList<SongHistoryRecord> searchText(const QString& query) {
    try {
        const QList<SongHistoryRecord> records = awaitBlocking(fixture->store.search(query));
        checkRecords(records, SongHistoryStore::searchLimit);
        return records;
    } catch (const SongHistoryStoreError& error) {
        // Typed text is always quoted into phrases: no text may make the query invalid.
        fprintf(stderr, "search failed: %s\n", error.what());
        fail("the search failed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    // Local time decides what a jump query names; a zone with daylight-saving changes.
    qputenv("TZ", "Europe/Warsaw");
    static int appArgc = 1;
    static char* appArgv[] = {(*argv)[0], nullptr};
    static QCoreApplication app(appArgc, appArgv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static Fixture instance;
    if (!instance.dir.isValid()) {
        fail("no temporary directory");
    }
    fixture = &instance;
    fillHistory(instance);
    if (awaitBlocking(instance.store.fetchRecent(playCount + 1)).size() != playCount) {
        fail("the fixed plays were not stored");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString text = (selector & 1) ? QString(reinterpret_cast<const QChar*>(bytes.constData()),
                                                  bytes.size() / 2)
                                        : QString::fromUtf8(bytes);
    const QDateTime now = nowFor((selector >> 1) & 3);

    // HistoryFeed::refreshList.
    const QString query = trimWhiteSpace(text);
    const std::optional<HistoryQueryTarget> target = parseHistoryJumpQuery(query, now);
    if (!target) {
        if (query.isEmpty()) {
            checkRecords(awaitBlocking(fixture->store.fetchRecent(100)), 100);
        } else {
            searchText(query);
        }
        return 0;
    }
    if (!target->targetTime.isValid()) {
        fail("a jump query named an invalid moment");
    }
    // The whole history comes back: no query changed what is stored.
    const QList<SongHistoryRecord> records = awaitBlocking(fixture->store.fetchRecent(300));
    if (records.size() != playCount) {
        fail("the history changed");
    }
    checkRecords(records, 300);
    const std::optional<qsizetype> index =
        findHistoryTimeTargetIndex(records, target->targetTime, target->kind);
    if (index && (*index < 0 || *index >= records.size())) {
        fail("a jump target outside the list");
    }
    if (selector & 8) {
        searchText(query);
    }
    return 0;
}
