#include <QScrollBar>
#include <QTest>

#include "app_harness.h"
#include "ui/compact_player.h"
#include "ui/console_window_button.h"
#include "ui/controls_panel.h"
#include "ui/player_screen.h"
#include "ui/radio_title_bar.h"
#include "ui/wide_player.h"

class TstPlayerScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
        QCOMPARE(screen.widePlayer() != nullptr, wide);
        QCOMPARE(screen.compactPlayer() != nullptr, !wide);
        QCOMPARE(screen.titleBar()->height(), 58);
        if (wide) {
            QCOMPARE(screen.widePlayer()->controlsPanel()->width(), 360);
            QCOMPARE(screen.widePlayer()->width(), width - 56);
        }
    }

    void breakpointCountsFractionsOfAPixel() {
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
        h.app->resize(640, 900);
        QCOMPARE(screen.bodyLayout(), PlayerScreen::BodyLayout::settings);
        QVERIFY(screen.compactPlayer() == nullptr && screen.widePlayer() == nullptr);

        QTest::mouseClick(screen.titleBar()->settingsButton(), Qt::LeftButton);
        QCOMPARE(screen.bodyLayout(), PlayerScreen::BodyLayout::compact);
        QCOMPARE(screen.titleBar()->settingsButton()->toolTip(), QStringLiteral("Open settings"));
    }

    void compactScrollOffsets_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<qint64>("index");
        QTest::addColumn<double>("offset");
        QTest::newRow("smallest window, row 3") << 620.0 << qint64(3) << 1022.0;
        QTest::newRow("smallest window, row 0") << 620.0 << qint64(0) << 740.0;
        QTest::newRow("artwork narrower than 560") << 400.0 << qint64(0) << 524.0;
        QTest::newRow("no room for artwork") << 40.0 << qint64(0) << 180.0;
    }
    void compactScrollOffsets() {
        QFETCH(double, width);
        QFETCH(qint64, index);
        QFETCH(double, offset);
        QCOMPARE(CompactPlayer::historyTargetOffset(width, index), offset);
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

        const QString timeOfRow3 = h.playTime(3).toString(QStringLiteral("HH:mm"));
        awaitBlocking(h.model().setHistorySearchQuery(timeOfRow3));
        QCOMPARE(h.model().historyTargetIndex(), std::optional<qsizetype>(3));
        QTRY_COMPARE(compact->scrollsStarted(), 1);
        QCOMPARE(compact->lastScrollOffset(), 1022.0);
        QTRY_COMPARE(compact->verticalScrollBar()->value(), 1022);

        // The same target over many notifications scrolls only once.
        awaitBlocking(h.model().setVolume(0.3));
        awaitBlocking(h.model().setVolume(0.4));
        QTest::qWait(20);
        QCOMPARE(compact->scrollsStarted(), 1);

        // Cleared, then set again to the same row: a new scroll.
        awaitBlocking(h.model().setHistorySearchQuery(QString()));
        QCOMPARE(compact->lastTargetIndex(), std::nullopt);
        awaitBlocking(h.model().setHistorySearchQuery(timeOfRow3));
        QTRY_COMPARE(compact->scrollsStarted(), 2);

        const QString timeOfRow0 = h.playTime(0).toString(QStringLiteral("HH:mm"));
        awaitBlocking(h.model().setHistorySearchQuery(timeOfRow0));
        QTRY_COMPARE(compact->scrollsStarted(), 3);
        QCOMPARE(compact->lastScrollOffset(), 740.0);
        QTRY_COMPARE(compact->verticalScrollBar()->value(), 740);
    }

    void compactLayoutComingIntoViewFollowsTheCurrentTarget() {
        AppHarness::Setup setup;
        setup.storedPlays = 8;
        AppHarness h(setup);
        QVERIFY(h.started());
        h.app->resize(1100, 900);
        h.app->show();
        awaitBlocking(
            h.model().setHistorySearchQuery(h.playTime(2).toString(QStringLiteral("HH:mm"))));
        QCOMPARE(h.model().historyTargetIndex(), std::optional<qsizetype>(2));
        h.app->resize(640, 900);
        CompactPlayer* compact = h.app->screen().compactPlayer();
        QVERIFY(compact != nullptr);
        QTRY_COMPARE(compact->scrollsStarted(), 1);
        QCOMPARE(compact->lastScrollOffset(), CompactPlayer::historyTargetOffset(640, 2));
    }
};

QTEST_MAIN(TstPlayerScreen)
#include "tst_player_screen.moc"
