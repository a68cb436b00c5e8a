/*
 * Checks how the player screen picks and swaps its body as the window changes, and how the compact
 * page scrolls to a history row. Most tests build an AppHarness, resize and show its window, then
 * read the layout now in place. For the jumps the harness stores past plays, a search for a play's
 * time gives the model a target row, and the page starts a scroll that is awaited before positions
 * are compared. The layouts replace one another, so their widgets are asked for again after a
 * resize.
 */
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "app_harness.h"
#include "jump_target.h"
#include "ui/compact_player.h"
#include "ui/console_window_button.h"
#include "ui/controls_panel.h"
#include "ui/history_list.h"
#include "ui/now_playing_panel.h"
#include "ui/player_screen.h"
#include "ui/radio_title_bar.h"
#include "ui/wide_player.h"

// Where a window is used, its size is set before show(), so the first layout seen is already the
// one for that size.
class TstPlayerScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The limit is 720 pixels and itself counts as wide; 719 and 720 test both sides of it.
    void layoutFollowsTheBodyWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("smallest window") << 620 << false;
        QTest::newRow("one pixel short") << 719 << false;
        QTest::newRow("exactly the breakpoint") << 720 << true;
        QTest::newRow("default window") << 1100 << true;
    }
    void layoutFollowsTheBodyWidth() {
        QFETCH(int, width);
        QFETCH(bool, wide);
        AppHarness h;
        QVERIFY(h.started());
        h.app->resize(width, 720);
        h.app->show();
        PlayerScreen& screen = h.app->screen();
        QCOMPARE(screen.bodyLayout(),
                 wide ? PlayerScreen::BodyLayout::wide : PlayerScreen::BodyLayout::compact);
        // A layout that is not in use has no widget at all: its getter gives null, not a hidden
        // player.
        QCOMPARE(screen.widePlayer() != nullptr, wide);
        QCOMPARE(screen.compactPlayer() != nullptr, !wide);
        QCOMPARE(screen.titleBar()->height(), 58);
        if (wide) {
            QCOMPARE(screen.widePlayer()->controlsPanel()->width(), 360);
            // The body is 56 pixels narrower than the window, 664 at 720 and 1044 at 1100. The
            // controls keep their 360 in both cases.
            QCOMPARE(screen.widePlayer()->width(), width - 56);
        }
    }

    void breakpointCountsFractionsOfAPixel() {
        // Rounded to whole pixels, 719.9 would become 720 and pass as wide.
        QVERIFY(!PlayerScreen::usesWideLayout(719.9));
        QVERIFY(PlayerScreen::usesWideLayout(720));
    }

    void resizingAcrossTheBreakpointSwitchesAtOnce() {
        AppHarness h;
        QVERIFY(h.started());
        h.app->resize(1100, 720);
        h.app->show();
        PlayerScreen& screen = h.app->screen();
        QVERIFY(screen.widePlayer() != nullptr);
        // Nothing is awaited here: the new layout has to stand when resize() returns. The way back
        // stops at exactly 720, the first wide width.
        h.app->resize(700, 720);
        QVERIFY(screen.compactPlayer() != nullptr);
        h.app->resize(720, 720);
        QVERIFY(screen.widePlayer() != nullptr);
    }

    void settingsReplaceThePlayerWhateverTheWidth() {
        AppHarness h;
        QVERIFY(h.started());
        h.app->resize(1100, 720);
        h.app->show();
        PlayerScreen& screen = h.app->screen();
        QTest::mouseClick(screen.titleBar()->settingsButton(), Qt::LeftButton);
        QVERIFY(screen.settingsOpen());
        QCOMPARE(screen.bodyLayout(), PlayerScreen::BodyLayout::settings);
        QVERIFY(screen.titleBar()->settingsButton()->isActive());
        QCOMPARE(screen.titleBar()->settingsButton()->toolTip(), QStringLiteral("Close settings"));
        // 640 would otherwise mean the compact layout; while the settings are open the width does
        // not count, and neither player exists.
        h.app->resize(640, 900);
        QCOMPARE(screen.bodyLayout(), PlayerScreen::BodyLayout::settings);
        QVERIFY(screen.compactPlayer() == nullptr && screen.widePlayer() == nullptr);

        // Closing the settings picks the layout for the present width of 640, not the wide one
        // that was there before they opened.
        QTest::mouseClick(screen.titleBar()->settingsButton(), Qt::LeftButton);
        QCOMPARE(screen.bodyLayout(), PlayerScreen::BodyLayout::compact);
        QCOMPARE(screen.titleBar()->settingsButton()->toolTip(), QStringLiteral("Open settings"));
    }

    // The compact page scrolls as a whole: wherever the target row lies, the jump brings it
    // into the page's view, over the artwork and the panels above the history.
    void compactJumpShowsTheTargetRow_data() {
        // Rows count from 0, so 19 is the last of the 20 stored plays. 719 is the widest window
        // that still gets the compact page.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("vinyl");
        QTest::addColumn<qint64>("index");
        QTest::newRow("smallest window, first row") << 620 << 900 << true << qint64(0);
        QTest::newRow("smallest window, row 3") << 620 << 900 << true << qint64(3);
        QTest::newRow("smallest window, last row") << 620 << 900 << true << qint64(19);
        QTest::newRow("low window, row 10") << 620 << 620 << true << qint64(10);
        QTest::newRow("wider, row 7") << 719 << 800 << true << qint64(7);
        QTest::newRow("cover instead of the record, row 5") << 620 << 900 << false << qint64(5);
    }
    void compactJumpShowsTheTargetRow() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, vinyl);
        QFETCH(qint64, index);
        AppHarness::Setup setup;
        // The stored plays and the setting have to be in place before the harness is built from
        // this setup.
        setup.storedPlays = 20;
        setup.stored.insert(QStringLiteral("showVinyl"), vinyl);
        AppHarness h(setup);
        QVERIFY(h.started());
        h.app->resize(width, height);
        h.app->show();
        CompactPlayer* compact = h.app->screen().compactPlayer();
        QVERIFY(compact != nullptr);
        HistoryList* list = compact->controlsPanel()->historyList();
        // The rows must be there before the search, so that the jump has a place to go to.
        QTRY_COMPARE(list->rowCount(), 20);

        // The search text is the play's own time in hours and minutes, which has to lead the model
        // to that same row. Comparing with an optional keeps row 0 apart from no match.
        awaitBlocking(h.model().setHistorySearchQuery(
            h.playTime(static_cast<int>(index)).toString(QStringLiteral("HH:mm"))));
        QCOMPARE(h.model().historyTargetIndex(), std::optional<qsizetype>(index));
        QTRY_COMPARE(compact->scrollsStarted(), 1);
        // Waits for the bar to rest at the offset the page aimed for; measured earlier, the row
        // could still be moving.
        QVERIFY(scrollSettles(compact->verticalScrollBar(), compact->lastScrollOffset()));
        // An empty text means the row is where it should be; otherwise the text becomes the
        // failure message.
        const QString problem = jumpTargetProblem(compact->viewport(), list, index);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // The compact page's scroll bar lies over the page instead of taking width from it: the
    // page spans the whole area, the artwork reaches its cap at the smallest window, and a jump
    // lands the row exactly where its real place says.
    void compactPageKeepsTheFullWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<qint64>("index");
        QTest::newRow("smallest window, row 5") << 620 << 720 << qint64(5);
        QTest::newRow("one pixel wider, row 2") << 621 << 720 << qint64(2);
        QTest::newRow("taller, row 9") << 680 << 900 << qint64(9);
    }
    void compactPageKeepsTheFullWidth() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(qint64, index);
        AppHarness::Setup setup;
        setup.storedPlays = 20;
        AppHarness h(setup);
        QVERIFY(h.started());
        h.app->resize(width, height);
        h.app->show();
        CompactPlayer* compact = h.app->screen().compactPlayer();
        QVERIFY(compact != nullptr);
        HistoryList* list = compact->controlsPanel()->historyList();
        QTRY_COMPARE(list->rowCount(), 20);
        QScrollBar* position = compact->verticalScrollBar();
        QScrollBar* shown = compact->overlayScrollBar();
        // The bar gets a range once the page has been laid out taller than its view; the
        // comparisons below need that range.
        QTRY_VERIFY(position->maximum() > 0);

        // At a window width of 620 the page is 564 wide, and the artwork reaches its 560 with 4 to
        // spare. A bar of 6 pixels taken out of the width would leave 558, and the artwork would
        // fall short.
        QCOMPARE(compact->width(), width - 56);
        QCOMPARE(compact->viewport()->width(), compact->width());
        QCOMPARE(compact->widget()->width(), compact->width());
        QCOMPARE(compact->nowPlayingPanel()->artworkArea()->size(), QSize(560, 560));
        QVERIFY(shown->isVisible());
        // At 620 the bar covers x = 558 to 563, the right edge of the page, over its full height.
        // Range and page step mirror the hidden bar, so both mean the same position by the same
        // value.
        QCOMPARE(shown->geometry(), QRect(compact->width() - 6, 0, 6, compact->height()));
        QCOMPARE(shown->maximum(), position->maximum());
        QCOMPARE(shown->pageStep(), compact->viewport()->height());

        awaitBlocking(h.model().setHistorySearchQuery(
            h.playTime(static_cast<int>(index)).toString(QStringLiteral("HH:mm"))));
        QTRY_COMPARE(compact->scrollsStarted(), 1);
        QVERIFY(scrollSettles(position, compact->lastScrollOffset()));
        // At the end of its range the page could not scroll further, and the row might stop lower
        // than aimed. Short of the end, the row's top must lie exactly 24 pixels below the top of
        // the view.
        QVERIFY(position->value() < position->maximum());
        const QRect target = list->rowRect(index);
        QVERIFY(!target.isNull());
        QCOMPARE(list->rowsWidget()->mapTo(compact->viewport(), target.topLeft()).y(), 24);
        QCOMPARE(shown->value(), position->value());

        // Moving the bar shown moves the page.
        shown->setValue(0);
        QCOMPARE(position->value(), 0);
        QCOMPARE(compact->widget()->y(), 0);

        // The wheel over the page still scrolls it, though the area's own bar is hidden.
        const QPointF at(100, 100);
        // An angle delta of -120 is one notch of a common wheel, turned down. The event goes to
        // the viewport, the widget that lies under the pointer there.
        QWheelEvent wheel(at, compact->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(compact->viewport(), &wheel);
        QVERIFY(position->value() > 0);
        QCOMPARE(shown->value(), position->value());
        // The page moves up by the bar's value, so its y is the negative of that value.
        QCOMPARE(compact->widget()->y(), -position->value());
    }

    void compactPageScrollsOncePerJumpTarget() {
        AppHarness::Setup setup;
        setup.storedPlays = 20;
        AppHarness h(setup);
        QVERIFY(h.started());
        QCOMPARE(h.model().historyEntries().size(), 20);
        h.app->resize(620, 900);
        h.app->show();
        CompactPlayer* compact = h.app->screen().compactPlayer();
        QVERIFY(compact != nullptr);

        // Kept in a variable because the same text is searched again further down to hit the same
        // row.
        const QString timeOfRow3 = h.playTime(3).toString(QStringLiteral("HH:mm"));
        awaitBlocking(h.model().setHistorySearchQuery(timeOfRow3));
        QCOMPARE(h.model().historyTargetIndex(), std::optional<qsizetype>(3));
        QTRY_COMPARE(compact->scrollsStarted(), 1);
        QScrollBar* bar = compact->verticalScrollBar();
        HistoryList* list = compact->controlsPanel()->historyList();
        QVERIFY(scrollSettles(bar, compact->lastScrollOffset()));
        QString problem = jumpTargetProblem(compact->viewport(), list, 3);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The resting place for row 3 serves twice: it must not change over the notifications, and
        // the later jump to row 0 must end above it.
        const int atRow3 = bar->value();

        // The same target over many notifications scrolls only once.
        awaitBlocking(h.model().setVolume(0.3));
        awaitBlocking(h.model().setVolume(0.4));
        // No second scroll is due: a short while without one shows it.
        QTest::qWait(20);
        QCOMPARE(compact->scrollsStarted(), 1);
        QCOMPARE(bar->value(), atRow3);

        // Cleared, then set again to the same row: a new scroll.
        awaitBlocking(h.model().setHistorySearchQuery(QString()));
        // The page has to forget its target when the search is cleared; otherwise row 3 would look
        // unchanged the next time and start no scroll.
        QCOMPARE(compact->lastTargetIndex(), std::nullopt);
        awaitBlocking(h.model().setHistorySearchQuery(timeOfRow3));
        QTRY_COMPARE(compact->scrollsStarted(), 2);

        const QString timeOfRow0 = h.playTime(0).toString(QStringLiteral("HH:mm"));
        awaitBlocking(h.model().setHistorySearchQuery(timeOfRow0));
        QTRY_COMPARE(compact->scrollsStarted(), 3);
        QVERIFY(scrollSettles(bar, compact->lastScrollOffset()));
        problem = jumpTargetProblem(compact->viewport(), list, 0);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Row 0 lies above row 3, so the page must have moved back up.
        QVERIFY(bar->value() < atRow3);
    }

    void compactLayoutComingIntoViewFollowsTheCurrentTarget() {
        AppHarness::Setup setup;
        setup.storedPlays = 8;
        AppHarness h(setup);
        QVERIFY(h.started());
        h.app->resize(1100, 900);
        h.app->show();
        // The target is set while the wide layout is in place. The compact page that the later
        // resize brings in has to take it from the model as it stands, without a new search.
        awaitBlocking(
            h.model().setHistorySearchQuery(h.playTime(2).toString(QStringLiteral("HH:mm"))));
        QCOMPARE(h.model().historyTargetIndex(), std::optional<qsizetype>(2));
        h.app->resize(640, 900);
        CompactPlayer* compact = h.app->screen().compactPlayer();
        QVERIFY(compact != nullptr);
        // The new page shows the history at once, not after the model's next change.
        QCOMPARE(compact->controlsPanel()->historyList()->rowCount(), 8);
        // The count belongs to the new page, so its first scroll makes it 1.
        QTRY_COMPARE(compact->scrollsStarted(), 1);
        QVERIFY(scrollSettles(compact->verticalScrollBar(), compact->lastScrollOffset()));
        const QString problem =
            jumpTargetProblem(compact->viewport(), compact->controlsPanel()->historyList(), 2);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
};

QTEST_MAIN(TstPlayerScreen)
#include "tst_player_screen.moc"
