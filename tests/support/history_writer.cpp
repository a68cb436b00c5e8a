// Records plays in a loop until killed; prints a line after each hundred.
#include <QCoreApplication>
#include <cstdio>

#include "history/song_history_store.h"
#include "wait_for.h"

// Takes the history folder as its first argument and exits with 1 without it. The loop has no end
// of its own, so the store is never closed here.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        return 1;
    }
    const QString support = QString::fromLocal8Bit(argv[1]);
    SongHistoryStore store([support] { return support; });
    for (qint64 i = 0;; ++i) {
        const qint64 playedAt = 1700000000000 + i * 1000;
        // Each write is awaited before the next begins. Plays lie one second apart from a fixed
        // start, so every run produces the same sequence.
        awaitBlocking(store.recordPlay(HistoryPlay{
            .trackKey = QStringLiteral("Kult") + QChar(0) + QStringLiteral("Arahja %1").arg(i),
            .artist = QStringLiteral("Kult"),
            .title = QStringLiteral("Arahja %1").arg(i),
            .reportedAt = QStringLiteral("12:00"),
            .coverArtUrl = std::nullopt,
            .playedDate = playedDateSearchString(playedAt),
            .playedAt = playedAt}));
        // Relies on row ids counting up from 1 in a fresh history: i = 4 rewrites row 5 as
        // "Poprawione 4".
        if (i % 2 == 0) {
            awaitBlocking(store.updatePlay(
                i + 1, HistoryPlay{.trackKey = QStringLiteral("x"),
                                   .artist = QStringLiteral("Kult"),
                                   .title = QStringLiteral("Poprawione %1").arg(i),
                                   .reportedAt = QString(),
                                   .coverArtUrl = QStringLiteral("https://covers.test/x.jpg"),
                                   .playedDate = playedDateSearchString(playedAt),
                                   .playedAt = playedAt}));
        }
        if (i % 100 == 99) {
            std::printf("%lld\n", static_cast<long long>(i + 1));
            // Without the flush, a count could sit in the buffer of a piped stdout and be lost on
            // the kill.
            std::fflush(stdout);
        }
    }
}
