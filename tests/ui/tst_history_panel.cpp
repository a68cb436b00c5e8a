/*
 * Checks a history panel and its list as the user meets them: painted rows, empty and header
 * texts, searching, scrolling to a play, the mouse wheel and the track menu. Tests either put a
 * whole panel over a started application and drive it through the application's model, or hand
 * plays straight to a bare list with setState. Results are read from the list's model, from row
 * geometry in the coordinates of its rows widget, and from pixels grabbed off the widgets. Lists
 * come in two forms, an embedded one as tall as its rows and an expanded one with its own
 * scroller, and several tests run over both. Scrolling and layout finish on the event loop, so
 * those checks wait, while checks right after a call show that the effect is immediate.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QWheelEvent>
#include <memory>

#include "app_harness.h"
#include "context_menu_click.h"
#include "history/history_timestamp_label.h"
#include "jump_target.h"
#include "l10n/app_localizations.h"
#include "player/track_lookup.h"
#include "recording_link_opener.h"
#include "ui/controls_panel.h"
#include "ui/cover_image_loader.h"
#include "ui/empty_history_state.h"
#include "ui/history_artwork.h"
#include "ui/history_list.h"
#include "ui/history_list_model.h"
#include "ui/history_row_delegate.h"
#include "ui/history_search_field.h"
#include "ui/history_tile.h"

namespace {

/// For lists whose track menu is not used.
LinkOpener& noLinks() {
    // One opener serves the whole run, so it outlives the lists that are built with it. What it
    // records is shared between tests, so a test that looks at opened links needs an opener of its
    // own.
    static RecordingLinkOpener links;
    return links;
}

// The language goes in as a stored setting, so the application starts up in it. `storedPlays` is
// the number of plays already in the history at that moment.
AppHarness::Setup setupWith(const QString& language, int storedPlays = 0) {
    AppHarness::Setup setup;
    setup.stored.insert(QStringLiteral("languageMode"), language);
    setup.storedPlays = storedPlays;
    return setup;
}

// The second argument of the entry joins artist and title with a NUL character, which keeps "A" +
// "BC" apart from "AB" + "C". Entries made here share one play time, so only id, texts, like and
// cover tell them apart.
NowPlayingHistoryEntry makeEntry(qint64 id, const QString& artist, const QString& title,
                                 bool liked = false, std::optional<QUrl> cover = std::nullopt) {
    const QDateTime at(QDate(2026, 1, 1), QTime(10, 15), QTimeZone::utc());
    return NowPlayingHistoryEntry(id, artist + QChar(0) + title,
                                  NowPlaying(title, artist, QStringLiteral("10:15"), {}),
                                  std::move(cover), QStringLiteral("10:15"),
                                  QStringLiteral("2026-01-01"), liked, at.toMSecsSinceEpoch());
}

// Row i gets id i + 1 but the texts "Band i" and "Track i": row 1 is id 2 with "Track 1". Tests
// that rebuild a single entry have to keep to this shift. The cover URLs point at the local
// machine, so no outside server is needed.
QList<NowPlayingHistoryEntry> makeEntries(int count) {
    QList<NowPlayingHistoryEntry> entries;
    for (int i = 0; i < count; ++i) {
        entries.append(makeEntry(i + 1, QStringLiteral("Band %1").arg(i),
                                 QStringLiteral("Track %1").arg(i), false,
                                 QUrl(QStringLiteral("http://127.0.0.1:9/cover-%1.jpg").arg(i))));
    }
    return entries;
}

// The tolerance holds for each channel on its own, with both ends included, and alpha is ignored.
// With the default 24 a wanted red of 255 accepts 231 to 255. One matching pixel is enough, so
// this tells that a colour occurs, not where or how much of it.
bool containsColor(const QImage& image, const QColor& wanted, int tolerance = 24) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - wanted.red()) <= tolerance &&
                std::abs(pixel.green() - wanted.green()) <= tolerance &&
                std::abs(pixel.blue() - wanted.blue()) <= tolerance) {
                return true;
            }
        }
    }
    return false;
}

/// A panel inside the application root (for its texts), at a fixed place and size.
struct PanelFixture {
    // The panel is placed by hand as a child of the application root, outside any layout, and
    // raised so that the application's own content does not cover it. The events processed at the
    // end let the first layout happen before a test reads sizes.
    explicit PanelFixture(AppHarness& h, bool expanded, QSize size = {360, 600})
        : panel(new ControlsPanel(h.model(), images, links, expanded, h.app.get())) {
        h.app->resize(1100, 720);
        h.app->show();
        panel->setGeometry(QRect(QPoint(0, 0), size));
        panel->raise();
        panel->show();
        QCoreApplication::processEvents();
    }

    // The order of these members matters: the panel is built from `images` and `links`, and
    // `images` from the path of `cache`, and C++ initialises members in the order they are
    // declared. Moving `panel` up would hand it objects that do not exist yet.
    RecordingLinkOpener links;
    QTemporaryDir cache;
    CoverImageLoader images{nullptr, cache.path()};
    ControlsPanel* panel;  // owned by the application root
};

// Blocks until the model has finished the query, then gives the event loop one turn so that work
// the widgets have queued is done too. Scrolling may take longer, so callers still wait for that
// themselves.
void search(AppHarness& h, const QString& query) {
    awaitBlocking(h.model().setHistorySearchQuery(query));
    QTest::qWait(0);
}

/// Row `row` of `list` as the list draws it.
QImage rowShot(HistoryList& list, qsizetype row) {
    // A list never shown gets its size on the grab.
    list.grab();
    // The rectangle is asked for after the grab above, because it depends on the size the list
    // gets there. It is in the coordinates of the rows widget, so the picture is taken from that
    // widget and not from the list.
    const QRect rect = list.rowRect(row);
    return list.rowsWidget()->grab(rect).toImage();
}

QString titleOf(const HistoryList& list, int row) {
    return list.model()->index(row).data(HistoryListModel::TitleRole).toString();
}

/// Whether row `row` of `list` is drawn with its heart.
bool showsHeart(HistoryList& list, qsizetype row) {
    // The tolerance is kept at 8 so that other reddish pixels, such as those of a cover, hardly
    // count: green and blue must lie between 84 and 100, and red at 247 or above.
    return containsColor(rowShot(list, row), QColor(0xFF, 0x5C, 0x5C), 8);
}

/// An expanded list, `height` tall, over the top left of the shown window.
HistoryList* showListOnTop(QWidget& window, CoverImageLoader& images, int height) {
    window.resize(1100, 720);
    window.show();
    // The `false` asks for the form with its own scroller; `true` gives the embedded one, whose
    // scrollArea() is null. The list is a child of `window`, which deletes it.
    auto* list = new HistoryList(images, noLinks(), false, &window);
    list->setGeometry(0, 0, 360, height);
    list->raise();
    list->show();
    return list;
}

}  // namespace

// Each test starts an application of its own, so settings, history and window sizes do not carry
// over from one test to the next. Widgets made with `new` get a parent or are handed to a scroll
// area, which then owns them.
class TstHistoryPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void artworkSideFollowsRowWidth_data() {
        QTest::addColumn<double>("rowWidth");
        QTest::addColumn<double>("side");
        // The values fit 22% of the row width less 20, held between 28 and 50. A width of 300
        // gives 61.6 and is cut to 50, 120 gives 22 and is raised to 28, and 200 gives 180 × 0.22
        // = 39.6.
        QTest::newRow("wide row capped") << 300.0 << 50.0;
        QTest::newRow("narrow row raised") << 120.0 << 28.0;
        QTest::newRow("in between") << 200.0 << 39.6;
        QTest::newRow("exactly the cap") << 247.27272727272728 << 50.0;
    }
    void artworkSideFollowsRowWidth() {
        QFETCH(double, rowWidth);
        QFETCH(double, side);
        // The sides are fractions, so they are compared with a relative tolerance and not bit for
        // bit.
        QVERIFY(qFuzzyCompare(HistoryTile::artworkSide(rowWidth), side));
    }

    // The row's width sets its artwork: the square's last whole pixel is the artwork's fill,
    // the next one the row's.
    void laidOutRowUsesItsWidthForTheArtwork_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("pixels");
        // A side of 39.6 touches 40 pixels, the last of them only in part.
        QTest::newRow("39.6 wide, in 40 pixels") << 200 << 40;
        QTest::newRow("narrow: the least, 28") << 120 << 28;
    }
    void laidOutRowUsesItsWidthForTheArtwork() {
        QFETCH(int, width);
        QFETCH(int, pixels);
        AppHarness h(setupWith(QStringLiteral("en")));
        QVERIFY(h.started());
        QTemporaryDir cache;
        CoverImageLoader images(nullptr, cache.path());
        h.app->show();
        auto* list = new HistoryList(images, noLinks(), true, h.app.get());
        list->resize(width, 200);
        list->setState({makeEntry(1, QStringLiteral("A"), QStringLiteral("B"))}, QString(),
                       *AppLocalizations::of(h.app.get()), std::nullopt);
        list->show();
        const QImage row = rowShot(*list, 0);
        QCOMPARE(row.width(), width);
        QVERIFY(row.height() >= 74);
        const QPoint artwork = HistoryTile::artworkPosition(row.size());
        const int middle = artwork.y() + pixels / 2;
        // For the 39.6 side this reads pixel 38 of the artwork, the last one it covers fully.
        // Pixel 39 is covered for 0.6 of its width and holds a blend, so it is skipped, and pixel
        // 40 must already be the row's. For the 28 side the pixels read are 26 and 28.
        QCOMPARE(row.pixelColor(artwork.x() + pixels - 2, middle), QColor(0x1B, 0x1B, 0x1B));
        QCOMPARE(row.pixelColor(artwork.x() + pixels, middle), QColor(0x12, 0x12, 0x12));
    }

    // The list draws a row with the row's paint functions, pixel for pixel.
    void rowPaintsTheSameWithoutItsWidgets_data() {
        QTest::addColumn<bool>("liked");
        QTest::newRow("plain") << false;
        QTest::newRow("liked") << true;
    }
    void rowPaintsTheSameWithoutItsWidgets() {
        QFETCH(bool, liked);
        AppHarness h(setupWith(QStringLiteral("en")));
        QVERIFY(h.started());
        QTemporaryDir cache;
        CoverImageLoader images(nullptr, cache.path());
        auto* list = new HistoryList(images, noLinks(), true, h.app.get());
        list->resize(260, 200);
        // The long artist name forces the text to be shortened, so the comparison also covers
        // where the cut falls.
        list->setState({makeEntry(1, QStringLiteral("A rather long band name, cut short"),
                                  QStringLiteral("Song"), liked)},
                       QString(), *AppLocalizations::of(h.app.get()), std::nullopt);
        list->show();
        const QImage shown = rowShot(*list, 0);
        QCOMPARE(shown.size(), QSize(260, HistoryTile::rowHeight(list->font())));

        // An odd offset shows that the paint functions honour the rectangle they are given and do
        // not assume the origin. The image is 20 pixels larger each way, so a row of 260 drawn at
        // 13 ends at 273 of 280 and nothing is clipped.
        const QPoint at(13, 7);
        // The image takes the format of the grab, so both pictures hold colours in the same way. A
        // new QImage has undefined pixels, which is why it is filled before painting.
        QImage painted(shown.size() + QSize(20, 20), shown.format());
        // The grab shows the window's background past the rounded corners.
        painted.fill(shown.pixelColor(0, 0));
        QPainter painter(&painted);
        const QModelIndex row = list->model()->index(0);
        const QRect rect(at, shown.size());
        HistoryTile::paintRow(painter, rect, list->font(),
                              {row.data(HistoryListModel::ArtistRole).toString(),
                               row.data(HistoryListModel::TitleRole).toString(),
                               row.data(HistoryListModel::TimeRole).toString(), liked});
        // The artwork goes on after the row, as it lies on the row's background. The null pixmap
        // matches the entry, which has no cover.
        HistoryArtwork::paintSquare(painter, at + HistoryTile::artworkPosition(rect.size()),
                                    HistoryTile::artworkSide(rect.width()), QPixmap(), 1.0);
        // Painting has to be ended before the image is read.
        painter.end();
        QCOMPARE(painted.copy(rect), shown);
    }

    // Spaces alone count as an empty query: they lead to the text for an empty history, not the
    // one for a search without matches.
    void emptyStateFollowsTheQuery_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("text");
        QTest::newRow("en nothing typed") << "en"
                                          << ""
                                          << "No tracks yet.";
        QTest::newRow("en only spaces") << "en"
                                        << "   "
                                        << "No tracks yet.";
        QTest::newRow("en no match") << "en"
                                     << "zzz"
                                     << "No matches.";
        QTest::newRow("pl nothing typed") << "pl"
                                          << ""
                                          << "Brak utworów.";
        QTest::newRow("pl only spaces") << "pl"
                                        << "   "
                                        << "Brak utworów.";
        QTest::newRow("pl no match") << "pl"
                                     << "zzz"
                                     << "Brak wyników.";
    }
    void emptyStateFollowsTheQuery() {
        QFETCH(QString, language);
        QFETCH(QString, query);
        QFETCH(QString, text);
        AppHarness h(setupWith(language, 2));
        QVERIFY(h.started());
        PanelFixture f(h, true);
        QCOMPARE(f.panel->historyList()->rowCount(), 2);
        // isVisibleTo asks whether the widget would show if the panel did, so the answer does not
        // depend on the state of the window above it.
        QVERIFY(!f.panel->historyList()->emptyState()->isVisibleTo(f.panel));

        // With the history emptied every query comes back without rows.
        awaitBlocking(h.model().clearHistory());
        search(h, query);
        QCOMPARE(f.panel->historyList()->rowCount(), 0);
        EmptyHistoryState* empty = f.panel->historyList()->emptyState();
        QVERIFY(empty->isVisibleTo(f.panel));
        QCOMPARE(empty->text(), text);
        // Plain text format keeps the label from reading anything in its text as markup.
        QCOMPARE(empty->textFormat(), Qt::PlainText);
        QVERIFY(!f.panel->historyList()->scrollArea()->isVisibleTo(f.panel));
    }

    // A query that names a time or a date sets a jump target and keeps the usual header. A text
    // query changes the header even if nothing matches, so the header follows the kind of query
    // and not the number of rows.
    void headerNamesSearchResultsOnlyForTextSearch_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("header");
        // Play 3 was heard at 09:20 on 1.1.2026.
        QTest::newRow("en recent") << "en"
                                   << ""
                                   << "Recently played";
        QTest::newRow("en text") << "en"
                                 << "Track"
                                 << "Search results";
        QTest::newRow("en text without matches") << "en"
                                                 << "zzz"
                                                 << "Search results";
        QTest::newRow("en time jump") << "en"
                                      << "09:20"
                                      << "Recently played";
        QTest::newRow("en date jump") << "en"
                                      << "1.1.2026"
                                      << "Recently played";
        QTest::newRow("pl recent") << "pl"
                                   << ""
                                   << "Ostatnio grane";
        QTest::newRow("pl text") << "pl"
                                 << "Track"
                                 << "Wyniki wyszukiwania";
        QTest::newRow("pl time jump") << "pl"
                                      << "09:20"
                                      << "Ostatnio grane";
    }
    void headerNamesSearchResultsOnlyForTextSearch() {
        QFETCH(QString, language);
        QFETCH(QString, query);
        QFETCH(QString, header);
        AppHarness h(setupWith(language, 5));
        QVERIFY(h.started());
        // The time jumps in the table are written for this play time. Should the harness ever
        // space its plays differently, the test stops here and not at a puzzling header.
        QCOMPARE(h.playTime(3).toString(QStringLiteral("HH:mm")), QStringLiteral("09:20"));
        PanelFixture f(h, true);
        search(h, query);
        QCOMPARE(f.panel->headerText(), header);
    }

    void spinnerShowsWhileTheListLoads() {
        AppHarness h(setupWith(QStringLiteral("en"), 3));
        QVERIFY(h.started());
        PanelFixture f(h, true);
        QVERIFY(!f.panel->isSpinnerVisible());
        // The query is started without waiting, so control comes back while the load is still
        // running. No event loop turn lies between this and the next two checks, so model and
        // spinner must both have changed within the call.
        startDetached(h.model().setHistorySearchQuery(QStringLiteral("Track")));
        QVERIFY(h.model().isHistoryLoading());
        QVERIFY(f.panel->isSpinnerVisible());
        QTRY_VERIFY(!h.model().isHistoryLoading());
        // No waiting here: the spinner has to be gone as soon as the model stops loading.
        QVERIFY(!f.panel->isSpinnerVisible());
    }

    void listScrollsToEachNewTargetOnce() {
        AppHarness h(setupWith(QStringLiteral("en"), 20));
        QVERIFY(h.started());
        PanelFixture f(h, true, QSize(360, 500));
        HistoryList* list = f.panel->historyList();
        QScrollBar* bar = list->scrollArea()->verticalScrollBar();
        // The query is the play's own time, so the expected target follows from the harness and is
        // not written down here. Play 0 is the newest and sits in row 0.
        const QString tenth = h.playTime(10).toString(QStringLiteral("HH:mm"));

        search(h, tenth);
        QCOMPARE(h.model().historyTargetIndex(), std::optional<qsizetype>(10));
        // The scroll starts from the event loop after the new state has arrived, so the count is
        // waited for.
        QTRY_COMPARE(list->scrollsStarted(), 1);
        QCOMPARE(list->lastTargetIndex(), std::optional<qint64>(10));
        QVERIFY(scrollSettles(bar, list->lastScrollOffset()));
        QString problem = jumpTargetProblem(list->scrollArea()->viewport(), list, 10);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The resting position is kept as the measure for the steps below: it must survive
        // unrelated notifications and be reached again by the second jump.
        const int atTarget = bar->value();

        // Further notifications with the same target leave the list where it is.
        awaitBlocking(h.model().setVolume(0.3));
        awaitBlocking(h.model().setVolume(0.4));
        awaitBlocking(h.model().setShowVinyl(false));
        // No scroll is due: a short while without one shows it.
        QTest::qWait(20);
        QCOMPARE(list->scrollsStarted(), 1);
        QCOMPARE(bar->value(), atTarget);

        // Cleared, then the same target again: a new scroll, to the same place.
        search(h, QString());
        // An empty query makes the list forget its target. Without that, the repeated search below
        // would look like the same target and start no scroll.
        QCOMPARE(list->lastTargetIndex(), std::nullopt);
        // Back to the top by hand, so that the second scroll has a distance to cover and arriving
        // at `atTarget` means something.
        bar->setValue(0);
        search(h, tenth);
        QTRY_COMPARE(list->scrollsStarted(), 2);
        QVERIFY(scrollSettles(bar, list->lastScrollOffset()));
        QCOMPARE(bar->value(), atTarget);
        problem = jumpTargetProblem(list->scrollArea()->viewport(), list, 10);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        // The newest play: back to the top.
        search(h, h.playTime(0).toString(QStringLiteral("HH:mm")));
        QCOMPARE(h.model().historyTargetIndex(), std::optional<qsizetype>(0));
        QTRY_COMPARE(list->scrollsStarted(), 3);
        QVERIFY(scrollSettles(bar, list->lastScrollOffset()));
        QCOMPARE(bar->value(), 0);
        problem = jumpTargetProblem(list->scrollArea()->viewport(), list, 0);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Wherever the target row lies, the jump brings it into view with a little of the row
    // above; near the end the list stops at its end with the row still in view.
    void jumpShowsTheTargetRow_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("height");
        QTest::addColumn<qint64>("index");
        QTest::newRow("first row") << 20 << 400 << qint64(0);
        QTest::newRow("second row") << 20 << 400 << qint64(1);
        QTest::newRow("third row") << 20 << 400 << qint64(2);
        QTest::newRow("tenth row") << 20 << 400 << qint64(10);
        QTest::newRow("second to last row") << 20 << 400 << qint64(18);
        QTest::newRow("last row") << 20 << 400 << qint64(19);
        // Rows are at least 74 pixels tall and stand 10 apart, so two whole rows would need 158. A
        // list of 120 shows one whole row at best and leaves little room for an error in the
        // offset.
        QTest::newRow("low list, far row") << 40 << 120 << qint64(30);
        // With nowhere to go a scroll is still counted as started, so the same steps work for this
        // case.
        QTest::newRow("all rows fit") << 3 << 400 << qint64(2);
    }
    void jumpShowsTheTargetRow() {
        QFETCH(int, rows);
        QFETCH(int, height);
        QFETCH(qint64, index);
        AppHarness h(setupWith(QStringLiteral("en")));
        QVERIFY(h.started());
        QTemporaryDir cache;
        CoverImageLoader images(nullptr, cache.path());
        HistoryList* list = showListOnTop(*h.app, images, height);
        QScrollBar* bar = list->scrollArea()->verticalScrollBar();
        // The plays and the target are handed straight to the list, without a search in the
        // application's model. The target is simply the row number in the last argument.
        list->setState(makeEntries(rows), QStringLiteral("10:15"),
                       *AppLocalizations::of(h.app.get()), index);
        QTRY_COMPARE(list->scrollsStarted(), 1);
        QVERIFY(scrollSettles(bar, list->lastScrollOffset()));
        const QString problem = jumpTargetProblem(list->scrollArea()->viewport(), list, index);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The first row has no row above it to show, so the list must rest exactly at its top.
        if (index == 0) {
            QCOMPARE(bar->value(), 0);
        }
    }

    void newListWithTheSameTargetDoesNotScrollAgain() {
        AppHarness h(setupWith(QStringLiteral("en")));
        QVERIFY(h.started());
        QTemporaryDir cache;
        CoverImageLoader images(nullptr, cache.path());
        HistoryList* list = showListOnTop(*h.app, images, 400);
        QScrollBar* bar = list->scrollArea()->verticalScrollBar();
        const AppLocalizations& texts = *AppLocalizations::of(h.app.get());
        list->setState(makeEntries(12), QStringLiteral("10:15"), texts, 3);
        QTRY_COMPARE(list->scrollsStarted(), 1);
        // Neither more rows nor another query text starts a scroll as long as the target index
        // stays 3. The list compares the index, so only the step to 4 further down counts as new.
        list->setState(makeEntries(14), QStringLiteral("10:15"), texts, 3);
        list->setState(makeEntries(14), QStringLiteral("10:16"), texts, 3);
        // No second scroll is due: a short while without one shows it.
        QTest::qWait(20);
        QCOMPARE(list->scrollsStarted(), 1);
        list->setState(makeEntries(14), QStringLiteral("10:16"), texts, 4);
        QTRY_COMPARE(list->scrollsStarted(), 2);
        QVERIFY(scrollSettles(bar, list->lastScrollOffset()));
        const QString problem = jumpTargetProblem(list->scrollArea()->viewport(), list, 4);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // The cases pair what a play carries with what its row shows. Artist and title fall back
    // separately, and markup in either must come out letter for letter.
    void tileTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("liked");
        QTest::addColumn<QString>("shownArtist");
        QTest::addColumn<QString>("shownTitle");
        QTest::newRow("plain") << "en"
                               << "Band"
                               << "Song" << false << "Band"
                               << "Song";
        QTest::newRow("liked") << "en"
                               << "Band"
                               << "Song" << true << "Band"
                               << "Song";
        QTest::newRow("no artist") << "en"
                                   << ""
                                   << "Song" << false << "Unknown artist"
                                   << "Song";
        QTest::newRow("no artist pl") << "pl"
                                      << ""
                                      << "Song" << true << "Nieznany artysta"
                                      << "Song";
        QTest::newRow("no title") << "en"
                                  << "Band"
                                  << "" << false << "Band"
                                  << "Radio KOV";
        QTest::newRow("markup stays text") << "en"
                                           << "<b>Band</b>"
                                           << "<i>x</i>" << false << "<b>Band</b>"
                                           << "<i>x</i>";
    }
    void tileTexts() {
        QFETCH(QString, language);
        QFETCH(QString, artist);
        QFETCH(QString, title);
        QFETCH(bool, liked);
        QFETCH(QString, shownArtist);
        QFETCH(QString, shownTitle);
        AppHarness h(setupWith(language));
        QVERIFY(h.started());
        QTemporaryDir cache;
        CoverImageLoader images(nullptr, cache.path());
        auto* list = new HistoryList(images, noLinks(), true, h.app.get());
        list->resize(320, 200);
        const NowPlayingHistoryEntry entry = makeEntry(7, artist, title, liked);
        list->setState({entry}, QString(), *AppLocalizations::of(h.app.get()), std::nullopt);
        const QModelIndex row = list->model()->index(0);
        QCOMPARE(row.data(HistoryListModel::ArtistRole).toString(), shownArtist);
        QCOMPARE(row.data(HistoryListModel::TitleRole).toString(), shownTitle);
        const QString time = row.data(HistoryListModel::TimeRole).toString();
        QCOMPARE(time, historyTimestampLabel(entry, language));
        // The comparison above uses the label function itself and would agree with any mistake in
        // it. This one pins the end of the label to a literal text.
        QVERIFY(time.endsWith(QStringLiteral(" • 10:15")));
        QCOMPARE(row.data(HistoryListModel::LikedRole).toBool(), liked);

        const QImage shot = rowShot(*list, 0);
        // Each row must contain the yellow, while the heart's colour may occur only in a liked
        // one. Their green values, 234 and 92, lie far enough apart that neither tolerance mixes
        // them up.
        QVERIFY(containsColor(shot, QColor(0xFF, 0xEA, 0x00)));
        QCOMPARE(containsColor(shot, QColor(0xFF, 0x5C, 0x5C), 8), liked);
    }

    // Rows follow the model's changes: a new play moves the built rows down with their plays,
    // a like changes its row in place, another list is shown in the rows already built.
    void rowsFollowTheModelsChanges_data() {
        QTest::addColumn<bool>("embedded");
        QTest::newRow("compact list") << true;
        QTest::newRow("wide list") << false;
    }
    void rowsFollowTheModelsChanges() {
        QFETCH(bool, embedded);
        AppHarness h(setupWith(QStringLiteral("en")));
        QVERIFY(h.started());
        QTemporaryDir cache;
        CoverImageLoader images(nullptr, cache.path());
        // The embedded list is never shown here; rowShot gives it its layout through the grab. The
        // other form needs a shown window, as its rows count as seen through its scroller.
        HistoryList* list = embedded ? new HistoryList(images, noLinks(), true, h.app.get())
                                     : showListOnTop(*h.app, images, 400);
        list->resize(360, 400);
        const AppLocalizations& texts = *AppLocalizations::of(h.app.get());
        QList<NowPlayingHistoryEntry> entries = makeEntries(3);
        list->setState(entries, QString(), texts, std::nullopt);
        QVERIFY(list->hasBeenInView(0) && list->hasBeenInView(1));
        // These pictures are taken before the list changes, so the same plays can be compared
        // pixel by pixel in their new places.
        const QImage firstShot = rowShot(*list, 0);
        const QImage secondShot = rowShot(*list, 1);

        // Id 99 belongs to none of the three plays, so the list sees a new play at the top and the
        // others move down by one.
        entries.prepend(makeEntry(99, QStringLiteral("New band"), QStringLiteral("New track")));
        list->setState(entries, QString(), texts, std::nullopt);
        QCOMPARE(list->rowCount(), 4);
        // The rows moved down with their plays, pixel for pixel, the new one drawn on top.
        QCOMPARE(rowShot(*list, 1), firstShot);
        QCOMPARE(rowShot(*list, 2), secondShot);
        QVERIFY(list->hasBeenInView(0));
        QCOMPARE(titleOf(*list, 0), QStringLiteral("New track"));
        const int height = HistoryTile::rowHeight(list->font());
        for (qsizetype i = 0; i < list->rowCount(); ++i) {
            // Rows are stacked without a margin above the first and 10 pixels apart: row 2 starts
            // at 2 × (height + 10).
            QCOMPARE(list->rowRect(i), QRect(0, static_cast<int>(i) * (height + 10),
                                             list->rowsWidget()->width(), height));
        }
        // Four rows end at index 3; a row past the end gives a null rectangle.
        QVERIFY(list->rowRect(4).isNull());

        // After the prepend, entry 2 is the play with id 2 and "Track 1". Id, texts and cover are
        // repeated, so the like is the one difference and the row should change in place.
        entries[2] = makeEntry(2, QStringLiteral("Band 1"), QStringLiteral("Track 1"), true,
                               entries[2].coverUri());
        list->setState(entries, QString(), texts, std::nullopt);
        QCOMPARE(titleOf(*list, 2), QStringLiteral("Track 1"));
        QVERIFY(showsHeart(*list, 2));
        QVERIFY(!showsHeart(*list, 1));

        // mid(1) leaves the play with id 2 alone, this time not liked. It lands in row 0, which
        // showed "New track" a moment ago, so both the old title and the old heart have to
        // disappear.
        list->setState(makeEntries(2).mid(1), QString(), texts, std::nullopt);
        QCOMPARE(list->rowCount(), 1);
        // The count of rows seen shrinks with the list, so rows that no longer exist are not
        // remembered.
        QCOMPARE(list->rowsBeenInView(), 1);
        QCOMPARE(titleOf(*list, 0), QStringLiteral("Track 1"));
        QVERIFY(!showsHeart(*list, 0));
    }

    // The query is read right after each edit, with no waiting, so a delay between typing and
    // searching would fail here. Typing, pasting, cutting and deleting a selection are all tried,
    // as each reaches the field in its own way.
    void everyEditReachesTheModelAtOnce() {
        AppHarness h(setupWith(QStringLiteral("en"), 3));
        QVERIFY(h.started());
        PanelFixture f(h, true);
        HistorySearchField* field = f.panel->searchField();
        const auto modelQuery = [&h] { return h.model().historySearchQuery(); };

        QTest::keyClick(field, Qt::Key_R);
        QCOMPARE(modelQuery(), QStringLiteral("r"));
        QTest::keyClick(field, Qt::Key_O);
        QCOMPARE(modelQuery(), QStringLiteral("ro"));
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(modelQuery(), QStringLiteral("r"));
        // The paste goes through the system clipboard and replaces what was on it. The field holds
        // "r", so "ock 5" makes "rock 5", and cutting the first two characters leaves "ck 5".
        QGuiApplication::clipboard()->setText(QStringLiteral("ock 5"));
        field->paste();
        QCOMPARE(modelQuery(), QStringLiteral("rock 5"));
        field->setSelection(0, 2);
        field->cut();
        QCOMPARE(modelQuery(), QStringLiteral("ck 5"));
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QCOMPARE(modelQuery(), QString());
        // Each edit started a load. They are left to finish before the application is taken down.
        QTRY_VERIFY(!h.model().isHistoryLoading());
    }

    // Clearing the history resets the query in the model only. The field keeps what was typed, and
    // the empty text follows the model: "No tracks yet." and not "No matches.", although the field
    // still reads "band".
    void fieldKeepsItsTextWhenTheModelResetsTheQuery() {
        AppHarness h(setupWith(QStringLiteral("en"), 3));
        QVERIFY(h.started());
        PanelFixture f(h, true);
        QTest::keyClicks(f.panel->searchField(), QStringLiteral("band"));
        QTRY_VERIFY(!h.model().isHistoryLoading());
        awaitBlocking(h.model().clearHistory());
        QCOMPARE(h.model().historySearchQuery(), QString());
        QCOMPARE(f.panel->searchField()->text(), QStringLiteral("band"));
        QCOMPARE(f.panel->historyList()->emptyState()->text(), QStringLiteral("No tracks yet."));
    }

    void fieldOutlineFollowsFocus() {
        AppHarness h(setupWith(QStringLiteral("en")));
        QVERIFY(h.started());
        PanelFixture f(h, true);
        HistorySearchField* field = f.panel->searchField();
        QCOMPARE(field->placeholderText(), QStringLiteral("Search artist, title, metadata..."));
        // Reads the middle of the top edge, where the outline runs straight and no corner gets in
        // the way. The field is grabbed anew on each call, so the pixel shows its present state.
        const auto outlinePixel = [field] {
            return field->grab().toImage().pixelColor(field->width() / 2, 0);
        };
        QVERIFY(!field->hasFocus());
        QColor idle = outlinePixel();
        QVERIFY2(idle.red() < 0x40 && idle.blue() > 0x10, qPrintable(idle.name()));
        QCOMPARE(field->palette().color(QPalette::PlaceholderText), QColor(0x5E, 0x5E, 0x5E));

        // A widget gets keyboard focus only while its window is the active one, so the window is
        // activated first.
        QApplication::setActiveWindow(h.app.get());
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        const QColor focused = outlinePixel();
        // The limits are loose because a pixel on the edge can be a blend of outline and
        // background. The exact colour is asked from the field itself two lines down.
        QVERIFY2(focused.red() > 0xC0 && focused.green() > 0xB0 && focused.blue() < 0x40,
                 qPrintable(focused.name()));
        QCOMPARE(field->outlineColor(), QColor(0xFF, 0xEA, 0x00));
        QCOMPARE(field->palette().color(QPalette::PlaceholderText), QColor(0x8C, 0x8C, 0x8C));

        field->clearFocus();
        // Losing focus has to bring back exactly the pixel seen at the start, not merely something
        // darker.
        QCOMPARE(outlinePixel(), idle);
    }

    void embeddedListIsAsTallAsItsRows() {
        AppHarness h(setupWith(QStringLiteral("en"), 6));
        QVERIFY(h.started());
        QTemporaryDir cache;
        CoverImageLoader images(nullptr, cache.path());
        auto* page = new QScrollArea(h.app.get());
        page->setWidgetResizable(true);
        // The panel is made without a parent, as setWidget hands it to the page, which then owns
        // it.
        auto* panel = new ControlsPanel(h.model(), images, noLinks(), false);
        page->setWidget(panel);
        page->setGeometry(0, 0, 360, 300);
        h.app->resize(1100, 720);
        h.app->show();
        // The screen's desktop shell restyles the window on its first turn of the event loop.
        QTRY_VERIFY(h.app->windowFlags().testFlag(Qt::FramelessWindowHint));
        page->show();
        page->raise();
        QCoreApplication::processEvents();

        HistoryList* list = panel->historyList();
        QVERIFY(list->scrollArea() == nullptr);
        // An embedded list has no scroller to tell which rows are visible, so all six count as
        // seen although the page is only 300 pixels tall.
        QCOMPARE(list->rowsBeenInView(), 6);
        const int row = HistoryTile::rowHeight(list->font());
        // Six rows have five gaps of 10 between them and none after the last.
        QCOMPARE(list->heightForWidth(360), 6 * row + 5 * 10);
        QCOMPARE(list->height(), 6 * row + 5 * 10);
        QCOMPARE(list->rowRect(5).top(), 5 * (row + 10));
        QVERIFY(panel->height() >= list->height() + 40 + 14 + 12);
        QVERIFY(page->verticalScrollBar()->maximum() > 0);

        // Fewer rows: the page shrinks with them; none: the empty line alone.
        search(h, QStringLiteral("Track 1"));
        const auto rows = static_cast<int>(list->rowCount());
        // How many titles match "Track 1" depends on the harness, so the number is read back. It
        // must lie strictly between none and six, or the shrinking would not be tested.
        QVERIFY(rows > 0 && rows < 6);
        // The page lays itself out on the event loop.
        QTRY_COMPARE(list->height(), rows * row + (rows - 1) * 10);
        search(h, QStringLiteral("zzz"));
        // Without rows the list takes the height of its one line of text, and the whole panel then
        // fits the page, so nothing is left to scroll.
        QTRY_COMPARE(list->height(), list->emptyState()->sizeHint().height());
        QTRY_COMPARE(page->verticalScrollBar()->maximum(), 0);
    }

    void expandedListBuildsRowsAsTheyComeIntoView() {
        AppHarness h(setupWith(QStringLiteral("en")));
        QVERIFY(h.started());
        QTemporaryDir cache;
        CoverImageLoader images(nullptr, cache.path());
        auto* list = new HistoryList(images, noLinks(), false, h.app.get());
        list->setGeometry(0, 0, 360, 400);
        h.app->show();
        list->raise();
        list->show();
        // 300 rows against a height of 400 makes the difference plain: at 84 pixels or more per
        // row, gap included, about five are in view at the top.
        const QList<NowPlayingHistoryEntry> entries = makeEntries(300);
        list->setState(entries, QString(), *AppLocalizations::of(h.app.get()), std::nullopt);
        QCoreApplication::processEvents();
        QVERIFY(list->hasBeenInView(0));
        // The limit of 12 leaves room for some rows around the visible ones and is still far below
        // 300.
        QVERIFY2(list->rowsBeenInView() < 12, qPrintable(QString::number(list->rowsBeenInView())));
        QVERIFY(!list->hasBeenInView(299));
        // Covers of rows never shown are not fetched.
        QCOMPARE(images.status(*entries[299].coverUri()), CoverImageLoader::Status::absent);
        // The fetch has been asked for but may be running or have failed by now, so the check is
        // just that the state is no longer `absent`.
        QVERIFY(images.status(*entries[0].coverUri()) != CoverImageLoader::Status::absent);

        QScrollBar* bar = list->scrollArea()->verticalScrollBar();
        bar->setValue(bar->maximum());
        // Checked without an event loop turn: moving the bar must bring the rows into being within
        // the call.
        QVERIFY(list->hasBeenInView(299));
        QVERIFY(images.status(*entries[299].coverUri()) != CoverImageLoader::Status::absent);
        QCOMPARE(titleOf(*list, 299), QStringLiteral("Track 299"));
        // The last row ends exactly where the scrolled widget does, so no gap trails the list.
        // bottom() is the last pixel inside a QRect, hence the + 1.
        QCOMPARE(list->rowRect(299).bottom() + 1, list->scrollArea()->widget()->height());

        // A shorter list drops the rows past its end.
        list->setState(makeEntries(3), QString(), *AppLocalizations::of(h.app.get()), std::nullopt);
        QCOMPARE(list->rowCount(), 3);
        QVERIFY(list->rowsBeenInView() <= 3);
        // Covers of plays no longer shown are let go.
        QVERIFY(list->delegate()->coverCount() <= 3);
    }

    // Rows take no mouse input: the pointer over a row finds what scrolls the list (the wide
    // list's scroller, the compact page around the embedded list), and the wheel moves it.
    void rowsLeaveTheMouseToWhatScrolls_data() {
        QTest::addColumn<bool>("embedded");
        QTest::newRow("compact list: the page scrolls") << true;
        QTest::newRow("wide list: its own scroller") << false;
    }
    void rowsLeaveTheMouseToWhatScrolls() {
        QFETCH(bool, embedded);
        AppHarness h(setupWith(QStringLiteral("en")));
        QVERIFY(h.started());
        QTemporaryDir cache;
        CoverImageLoader images(nullptr, cache.path());
        HistoryList* list = nullptr;
        QAbstractScrollArea* scroller = nullptr;
        h.app->resize(1100, 720);
        h.app->show();
        if (embedded) {
            auto* page = new QScrollArea(h.app.get());
            page->setWidgetResizable(true);
            list = new HistoryList(images, noLinks(), true);
            page->setWidget(list);
            page->setGeometry(0, 0, 360, 400);
            page->raise();
            page->show();
            scroller = page;
        } else {
            list = showListOnTop(*h.app, images, 400);
            scroller = list->scrollArea();
        }
        list->setState(makeEntries(30), QString(), *AppLocalizations::of(h.app.get()),
                       std::nullopt);
        QCoreApplication::processEvents();
        // The widget under the pointer can be found only once the window is on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(h.app.get()));

        const QPoint global = list->rowsWidget()->mapToGlobal(list->rowRect(1).center());
        QWidget* under = QApplication::widgetAt(global);
        QVERIFY(under != nullptr);
        // The rows widget lies at this very spot, so finding something else there shows that it
        // lets the pointer through.
        QVERIFY(under != list->rowsWidget() && !list->rowsWidget()->isAncestorOf(under));
        QVERIFY(under == scroller->viewport() || scroller->viewport()->isAncestorOf(under));

        // The wheel goes where a real one would: to the widget under the pointer, then up
        // through its parents until one takes it.
        bool taken = false;
        for (QWidget* w = under; w != nullptr && !taken; w = w->parentWidget()) {
            // Each widget gets the position in its own coordinates, while the global one stays the
            // same. An angle of -120 is one notch of an ordinary wheel turned towards the user,
            // which scrolls down.
            const QPointF at = w->mapFromGlobal(QPointF(global));
            QWheelEvent wheel(at, QPointF(global), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(w, &wheel);
            taken = wheel.isAccepted();
        }
        QVERIFY(taken);
        // The event being accepted is not enough, as any parent could take it. The right scroller
        // has to have moved.
        QVERIFY(scroller->verticalScrollBar()->value() > 0);
    }

    // A right click on a tile opens that track's menu, wherever the list lies: the wide list
    // in its own scroller, the compact one in the page around it.
    void tileMenuCopiesAndSearches_data() {
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("copyText");
        QTest::addColumn<QString>("searchText");
        QTest::newRow("expanded, en") << false << "en"
                                      << "Copy artist and title"
                                      << "Search on MusicBrainz";
        QTest::newRow("embedded, pl") << true << "pl"
                                      << "Kopiuj wykonawcę i tytuł"
                                      << "Szukaj w MusicBrainz";
    }

    void tileMenuCopiesAndSearches() {
        QFETCH(bool, embedded);
        QFETCH(QString, language);
        QFETCH(QString, copyText);
        QFETCH(QString, searchText);
        AppHarness h(setupWith(language));
        QVERIFY(h.started());
        QTemporaryDir cache;
        CoverImageLoader images(nullptr, cache.path());
        // This test compares the links opened from the menu, so it needs an opener that no other
        // list writes to.
        RecordingLinkOpener links;
        h.app->resize(1100, 720);
        h.app->show();
        HistoryList* list = nullptr;
        if (embedded) {
            auto* page = new QScrollArea(h.app.get());
            page->setWidgetResizable(true);
            list = new HistoryList(images, links, true);
            page->setWidget(list);
            page->setGeometry(0, 0, 360, 400);
            page->raise();
            page->show();
        } else {
            list = new HistoryList(images, links, false, h.app.get());
            list->setGeometry(0, 0, 360, 400);
            list->raise();
            list->show();
        }
        // Letters outside ASCII, quotes, a comma and a backslash have to reach the clipboard
        // unchanged and the search address properly encoded. A menu that took its texts through
        // some escaping step would fail here.
        const QString artist = QStringLiteral("Zespół \"Ćma\"");
        const QString title = QStringLiteral("Piosenka, część 2\\3");
        QList<NowPlayingHistoryEntry> entries = makeEntries(3);
        // The special play stands in the middle row, so a menu that used the first or last play
        // would show the wrong texts.
        entries[1] = makeEntry(42, artist, title);
        list->setState(entries, QString(), *AppLocalizations::of(h.app.get()), std::nullopt);
        QCoreApplication::processEvents();
        QVERIFY(QTest::qWaitForWindowExposed(h.app.get()));

        QVERIFY(rightClickAt(list->rowsWidget()->mapToGlobal(list->rowRect(1).center())));
        QPointer<QMenu> menu = list->findChild<QMenu*>();
        QVERIFY(menu && menu->isVisible());
        // The helper hands back a description of what went wrong, so an empty string means that
        // both menu entries did their work.
        QCOMPARE(triggerTrackMenu(menu, copyText, searchText,
                                  artist + QStringLiteral(" \u2013 ") + title, links,
                                  TrackLookup::musicBrainzSearchUrl(artist, title)),
                 QString());
        menu->close();
        // The QPointer turns null once the menu is deleted. This shows that closed menus do not
        // pile up under the list, and it clears the way for the last check, which expects to find
        // none.
        QTRY_VERIFY(menu.isNull());

        // Between the tiles there is nothing to look up.
        const QRect first = list->rowRect(0);
        // The gap is the 10 pixels after bottom(), so 5 below it hits the middle of the gap. The
        // click must be left unhandled there and must open no menu.
        QVERIFY(!rightClickAt(
            list->rowsWidget()->mapToGlobal(QPoint(first.center().x(), first.bottom() + 5))));
        QVERIFY(list->findChild<QMenu*>() == nullptr);
    }

    void expandedListFillsTheRestOfThePanel() {
        AppHarness h(setupWith(QStringLiteral("en"), 2));
        QVERIFY(h.started());
        PanelFixture f(h, true, QSize(360, 600));
        HistoryList* list = f.panel->historyList();
        // With just two plays the rows would not fill 600 pixels, so reaching the panel's lower
        // edge shows that the list takes up the spare height itself.
        QCOMPARE(list->geometry().bottom() + 1, 600);
        QCOMPARE(f.panel->searchField()->height(), 40);
        QCOMPARE(list->width(), 360);
    }
};

QTEST_MAIN(TstHistoryPanel)
#include "tst_history_panel.moc"
