/*
 * Checks how a list model moves from one list of plays to another: which signals it emits on the
 * way and what its rows show afterwards. Plays are written as letters, so "abc" to "dabc"
 * describes a whole update. Each table row fills a model, starts recording signals, sets the
 * second list and compares the recorded signals, in order, with the expected ones. The rows are
 * then read role by role and held against the plays themselves. A separate test covers a play
 * without artist, title or cover.
 */
#include <QAbstractItemModelTester>
#include <QLocale>
#include <QTest>
#include <QTimeZone>
#include <memory>

#include "history/history_timestamp_label.h"
#include "l10n/app_localizations.h"
#include "ui/history_list_model.h"

namespace {

// Plays by letter; an upper-case letter is the same play as the lower-case one, liked.
NowPlayingHistoryEntry play(QChar letter) {
    // Id and texts come from the lower-case letter, so 'b' and 'B' share id 2 and "Track b" and
    // differ in the liked flag alone.
    const QChar lower = letter.toLower();
    const qint64 id = lower.unicode() - u'a' + 1;
    // 'z' has no artist, so its row shows a text that depends on the language.
    const QString artist = lower == u'z' ? QString() : QStringLiteral("Band %1").arg(lower);
    const QString title = QStringLiteral("Track %1").arg(lower);
    const QDateTime at(QDate(2026, 1, 1), QTime(10, 15), QTimeZone::utc());
    std::optional<QUrl> cover;
    if (lower != u'y') {
        cover = QUrl(QStringLiteral("http://127.0.0.1:9/%1.jpg").arg(lower));
    }
    // The play time lies `id` minutes before 10:15 UTC, so 'a' gets 10:14 and 'c' 10:12, while the
    // time text stays "10:15" for each letter.
    return NowPlayingHistoryEntry(id, artist + QChar(0) + title,
                                  NowPlaying(title, artist, QStringLiteral("10:15"), {}), cover,
                                  QStringLiteral("10:15"), QStringLiteral("2026-01-01"),
                                  letter.isUpper(), at.toMSecsSinceEpoch() - id * 60'000);
}

QList<NowPlayingHistoryEntry> plays(const QString& letters) {
    QList<NowPlayingHistoryEntry> entries;
    for (const QChar letter : letters) {
        entries.append(play(letter));
    }
    return entries;
}

std::unique_ptr<AppLocalizations> textsIn(const QString& language) {
    return lookupAppLocalizations(QLocale(language));
}

}  // namespace

class TstHistoryListModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Changes are written as "first-last" with both rows included, in the order the signals
    // arrive.
    void followsTheEntries_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("empty stays empty") << ""
                                           << ""
                                           << "en" << QStringList();
        QTest::newRow("same plays again") << "abc"
                                          << "abc"
                                          << "en" << QStringList();
        QTest::newRow("fill") << ""
                              << "abc"
                              << "en" << QStringList{"inserted 0-2"};
        QTest::newRow("new play at the top") << "abc"
                                             << "dabc"
                                             << "en" << QStringList{"inserted 0-0"};
        QTest::newRow("two new plays at the top") << "abc"
                                                  << "edabc"
                                                  << "en" << QStringList{"inserted 0-1"};
        // The removal comes first, so its number still counts in the old list, where 'c' is row 2.
        // Only then does 'd' go in at row 0; the other order would give "removed 3-3".
        QTest::newRow("new play, the oldest dropped")
            << "abc"
            << "dab"
            << "en" << QStringList{"removed 2-2", "inserted 0-0"};
        QTest::newRow("older plays added at the end") << "ab"
                                                      << "abcd"
                                                      << "en" << QStringList{"inserted 2-3"};
        QTest::newRow("a play liked") << "abc"
                                      << "aBc"
                                      << "en" << QStringList{"changed 1-1"};
        // One range runs from the first changed row to the last, so the untouched row 1 is
        // reported along with rows 0 and 2.
        QTest::newRow("first and last liked") << "abc"
                                              << "AbC"
                                              << "en" << QStringList{"changed 0-2"};
        // The plays are equal and only the texts differ. The whole list is reported as changed,
        // not just the row of 'z' with its missing artist.
        QTest::newRow("other language") << "zab"
                                        << "zab"
                                        << "pl" << QStringList{"changed 0-2"};
        // In the same language this would be a plain insertion. Here the old rows need new texts
        // as well, and the model answers with a single reset.
        QTest::newRow("new play in another language") << "ab"
                                                      << "cab"
                                                      << "pl" << QStringList{"reset"};
        // 'b' is in both lists, but the new list is neither the old one with plays added at an end
        // nor one with its oldest dropped.
        QTest::newRow("search result replacing the list") << "abcd"
                                                          << "xb"
                                                          << "en" << QStringList{"reset"};
        QTest::newRow("search result of the same length") << "abc"
                                                          << "xyz"
                                                          << "en" << QStringList{"reset"};
        // Emptying a filled list is expected as a reset, not as "removed 0-2".
        QTest::newRow("clear") << "abc"
                               << ""
                               << "en" << QStringList{"reset"};
    }
    void followsTheEntries() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, language);
        QFETCH(QStringList, changes);
        const auto english = textsIn(QStringLiteral("en"));
        const auto texts = textsIn(language);
        // If the lookup fell back to another language, the text comparisons below would prove
        // nothing, so the language is checked first.
        QCOMPARE(texts->localeName(), language);

        HistoryListModel model;
        // The tester listens to the model from here on and reports broken model rules as failures
        // of the running test.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The first fill comes before the connections below, so its own signals stay out of
        // `seen`.
        model.setEntries(plays(before), *english);
        QCOMPARE(model.rowCount(), before.size());

        QStringList seen;
        connect(&model, &HistoryListModel::rowsInserted, this,
                [&seen](const QModelIndex&, int first, int last) {
                    seen.append(QStringLiteral("inserted %1-%2").arg(first).arg(last));
                });
        connect(&model, &HistoryListModel::rowsRemoved, this,
                [&seen](const QModelIndex&, int first, int last) {
                    seen.append(QStringLiteral("removed %1-%2").arg(first).arg(last));
                });
        connect(&model, &HistoryListModel::modelReset, this,
                [&seen] { seen.append(QStringLiteral("reset")); });
        connect(&model, &HistoryListModel::dataChanged, this,
                [&seen](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                    seen.append(
                        QStringLiteral("changed %1-%2").arg(topLeft.row()).arg(bottomRight.row()));
                });
        const QList<NowPlayingHistoryEntry> entries = plays(after);
        model.setEntries(entries, *texts);
        QCOMPARE(seen, changes);
        // A failure reported by the model tester does not leave this function as a failed QCOMPARE
        // does, so it has to be asked for.
        if (QTest::currentTestFailed()) {
            return;
        }

        // Whatever the way there, the rows are the new plays as a fresh model shows them.
        QCOMPARE(model.entries(), entries);
        QCOMPARE(model.rowCount(), entries.size());
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            const NowPlayingHistoryEntry& entry = entries[row];
            const QString artist = entry.nowPlaying().artist();
            // For 'z' under "pl" this shows that the rows took over the second language, not just
            // the second list.
            QCOMPARE(index.data(HistoryListModel::ArtistRole).toString(),
                     artist.isEmpty() ? texts->unknownArtist() : artist);
            QCOMPARE(index.data(HistoryListModel::TitleRole).toString(),
                     entry.nowPlaying().title());
            QCOMPARE(index.data(Qt::DisplayRole), index.data(HistoryListModel::TitleRole));
            QCOMPARE(index.data(HistoryListModel::TimeRole).toString(),
                     historyTimestampLabel(entry, language));
            QCOMPARE(index.data(HistoryListModel::LikedRole).toBool(), entry.liked());
            QCOMPARE(index.data(HistoryListModel::CoverUrlRole).toUrl(),
                     entry.coverUri().value_or(QUrl()));
        }
    }

    void missingTextsFallBack() {
        const auto texts = textsIn(QStringLiteral("en"));
        // A default NowPlaying has neither artist nor title, so both texts must come from the
        // localizations: the unknown artist and the station name.
        NowPlayingHistoryEntry entry(1, QStringLiteral("k"), NowPlaying(), std::nullopt, {},
                                     QStringLiteral("2026-01-01"), false, 0);
        HistoryListModel model;
        model.setEntries({entry}, *texts);
        const QModelIndex index = model.index(0);
        QCOMPARE(index.data(HistoryListModel::ArtistRole).toString(), texts->unknownArtist());
        QCOMPARE(index.data(HistoryListModel::TitleRole).toString(), texts->stationName());
        QVERIFY(!index.data(HistoryListModel::CoverUrlRole).toUrl().isValid());
        QVERIFY(!index.data(Qt::DecorationRole).isValid());
        // With one entry, row 1 is the first row past the end.
        QVERIFY(!model.index(1).isValid());
    }
};

// The class with Q_OBJECT stands in a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(TstHistoryListModel)
#include "tst_history_list_model.moc"
