/*
 * Runs the application's title bar inside a test harness and checks what its keys show and do. A
 * test builds its own AppHarness, optionally with stored settings, confirms that it started, and
 * takes the title bar from the application's screen. It then clicks keys, or drives the harness's
 * player, network and clock, and compares the bar's texts and states with the model's status.
 * Changes that may arrive through the event loop are awaited with the QTRY macros, while plain
 * comparisons demand that the state is already there. The file-local helpers supply the language
 * setup, key lookup, pixel measurement and raw mouse events.
 */
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdlib>

#include "app_harness.h"
#include "l10n/app_localizations.h"
#include "ui/console_window_button.h"
#include "ui/pill_button.h"
#include "ui/player_screen.h"
#include "ui/quality_titlebar_button.h"
#include "ui/radio_title_bar.h"
#include "ui/rotary_knob.h"
#include "ui/step_rewind_button.h"
#include "ui/titlebar_transport_button.h"
#include "ui/ui_colors.h"
#include "ui/window_drag_area.h"

namespace {

// Takes the settings map by value, so the caller's map stays as it was. The mode is inserted last
// and replaces any languageMode entry already in the map.
AppHarness::Setup inLanguage(const QString& mode, QVariantMap stored = {}) {
    AppHarness::Setup setup;
    stored.insert(QStringLiteral("languageMode"), mode);
    setup.stored = stored;
    return setup;
}

// Maps the key names used in the data rows of keyFacesFillTheirKeys to widgets. Quit is the
// fall-through: a misspelt name in a row would silently measure the quit button instead of
// failing.
QWidget* titleBarKey(RadioTitleBar* bar, const QString& name) {
    if (name == QLatin1String("quality")) {
        return bar->qualityButton();
    }
    if (name == QLatin1String("settings")) {
        return bar->settingsButton();
    }
    if (name == QLatin1String("minimize")) {
        return bar->minimizeButton();
    }
    if (name == QLatin1String("maximize")) {
        return bar->maximizeButton();
    }
    return bar->quitButton();
}

/// The smallest rectangle holding every pixel of `area` in `image` that stands out from the
/// title bar's own colour (a near-black drop shadow would not).
QRect drawnBounds(const QImage& image, const QRect& area) {
    // The area is read in image pixels, so a rectangle in widget coordinates matches the picture
    // only while one widget pixel is one image pixel.
    const QColor background = UiColors::titleBar;
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The largest difference over the three channels, not their sum: a pixel off by 5 in
            // red, green and blue scores 5, not 15.
            const int difference = std::max({std::abs(pixel.red() - background.red()),
                                             std::abs(pixel.green() - background.green()),
                                             std::abs(pixel.blue() - background.blue())});
            // The comparison is strict, so a difference of exactly 8 still counts as background.
            // Uniting with a null QRect yields the other rectangle, so the first hit sets the
            // bounds and later ones stretch them; with no hit the result stays null, with a size
            // of 0 by 0.
            if (difference > 8) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

// Sends one left-button event straight to the widget, with the same point expressed in widget,
// window and screen coordinates. The buttons argument is the state after the event: LeftButton for
// a press and for moves during a drag, NoButton for the release. Delivery is synchronous, so the
// event can live on the stack, and a point outside the widget still reaches it.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    const QPointF global = widget->mapToGlobal(QPointF(at));
    const QPointF scene = widget->window()->mapFromGlobal(global);
    QMouseEvent event(type, QPointF(at), scene, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

}  // namespace

// Qt Test runs the private slots as tests, calling a slot once per row when a namesake ending in
// _data fills a table. The class has no members, so nothing carries over from one test or row to
// the next.
class TstRadioTitleBar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Values in a row must be streamed in the order the columns were added, with matching types,
    // and QFETCH looks them up by column name. Plain string literals become QString and are read
    // as UTF-8, which the Polish letters depend on.
    void captionsAndTooltips_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QStringList>("tooltips");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("knob");
        QTest::addColumn<QString>("knobLabel");
        QTest::newRow("English") << "en" << QStringList{"SET", "MIN", "MAX", "OFF"}
                                 << QStringList{"Open settings", "Hide to tray", "Maximize", "Quit"}
                                 << "Play stream"
                                 << "Volume, current level 70%"
                                 << "Volume knob";
        QTest::newRow("Polish") << "pl" << QStringList{"UST", "MIN", "MAKS", "WYŁ"}
                                << QStringList{"Otwórz ustawienia", "Ukryj do zasobnika",
                                               "Maksymalizuj", "Wyjdź"}
                                << "Odtwórz stream"
                                << "Głośność, aktualnie 70%"
                                << "Pokrętło głośności";
    }
    void captionsAndTooltips() {
        QFETCH(QString, language);
        QFETCH(QStringList, captions);
        QFETCH(QStringList, tooltips);
        QFETCH(QString, transport);
        QFETCH(QString, knob);
        QFETCH(QString, knobLabel);
        AppHarness h(inLanguage(language, {{QStringLiteral("volume"), 0.7}}));
        // QVERIFY returns from the test when it fails, so the title bar is not touched if start-up
        // went wrong.
        QVERIFY(h.started());
        RadioTitleBar* bar = h.app->screen().titleBar();
        // The order here must match the captions and tooltips lists of the data rows, because the
        // loop pairs them by index.
        const QList<ConsoleWindowButton*> keys{bar->settingsButton(), bar->minimizeButton(),
                                               bar->maximizeButton(), bar->quitButton()};
        for (qsizetype i = 0; i < keys.size(); ++i) {
            QCOMPARE(keys[i]->caption(), captions[i]);
            QCOMPARE(keys[i]->toolTip(), tooltips[i]);
        }
        QCOMPARE(bar->transportButton()->toolTip(), transport);
        QCOMPARE(bar->volumeKnob()->toolTip(), knob);
        QCOMPARE(bar->volumeKnob()->semanticLabel(), knobLabel);
        // This text is expected to be the same in both rows: the spoken value stays English while
        // the tooltip and the label are translated.
        QCOMPARE(bar->volumeKnob()->accessibleValueText(), QStringLiteral("70 percent"));
        QCOMPARE(bar->maximizeButton()->tint(), QColor(0xFF, 0xEA, 0x00));
        QCOMPARE(bar->quitButton()->tint(), QColor(0xFF, 0x5C, 0x5C));
        QCOMPARE(bar->settingsButton()->tint(), QColor(0xB8, 0xB8, 0xA8));
    }

    // 0.125 is exact in binary, so the percentage is exactly 12.5 and only the rounding rule
    // decides the result: away from zero gives 13, rounding halves to even would give 12.
    void volumeTooltipRoundsHalvesAwayFromZero() {
        AppHarness h(inLanguage(QStringLiteral("en"), {{QStringLiteral("volume"), 0.125}}));
        QVERIFY(h.started());
        QCOMPARE(h.app->screen().titleBar()->volumeKnob()->toolTip(),
                 QStringLiteral("Volume, current level 13%"));
    }

    // The %1 and %2 markers stand for the endpoint's label and address, which the test reads from
    // the model at run time so that the rows do not depend on a particular stream.
    void qualityTooltipOfAnIdlePlayerBehindLive_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("English") << "en"
                                 << QStringList{"Normal quality", "Stream: %1", "Source: %2",
                                                "Status: Ready 15s behind live"};
        QTest::newRow("Polish") << "pl"
                                << QStringList{"Normalna jakość", "Stream: %1", "Źródło: %2",
                                               "Status: Gotowe 15s za live"};
    }
    void qualityTooltipOfAnIdlePlayerBehindLive() {
        QFETCH(QString, language);
        QFETCH(QStringList, lines);
        // A delay counts as being behind live only together with rewindFollowsBuffer set to false,
        // so both settings are stored.
        AppHarness h(inLanguage(language, {{QStringLiteral("rewindDelaySeconds"), 15.0},
                                           {QStringLiteral("rewindFollowsBuffer"), false}}));
        QVERIFY(h.started());
        QCOMPARE(h.model().status(), PlaybackStatus::idle);
        const RadioEndpoint& endpoint = h.model().currentEndpoint();
        // QString::arg fills the lowest-numbered marker present, so a single call also works on
        // the line that holds only %2. QFETCH made a local copy of the list, which leaves the data
        // row unchanged.
        lines[1] = lines[1].arg(endpoint.label());
        lines[2] = lines[2].arg(endpoint.url().toString());
        QCOMPARE(h.app->screen().titleBar()->qualityButton()->toolTip(),
                 lines.join(QLatin1Char('\n')));
    }

    // Follows the last tooltip line from ready through connecting and playing to buffering. Only
    // the ending is compared, because the lines above it describe the quality and the stream.
    void qualityStatusFollowsThePlayer() {
        AppHarness h;
        QVERIFY(h.started());
        QualityTitlebarButton* quality = h.app->screen().titleBar()->qualityButton();
        const QString label = h.model().currentEndpoint().label();
        QVERIFY(quality->toolTip().endsWith(QStringLiteral("Status: Ready")));
        h.startConnecting();
        // The macro evaluates the whole expression again on each poll, so the label is the one of
        // the endpoint that is current at that moment.
        QTRY_VERIFY(quality->toolTip().endsWith(QStringLiteral("Status: Connecting to ") +
                                                h.model().currentEndpoint().label()));
        h.gate.release();
        h.player->emitState(PlayerState{true, ProcessingState::ready});
        QTRY_VERIFY(quality->toolTip().endsWith(QStringLiteral("Status: Playing")));
        h.player->emitState(PlayerState{true, ProcessingState::buffering});
        QTRY_VERIFY(quality->toolTip().endsWith(QStringLiteral("Status: Buffering ") +
                                                h.model().currentEndpoint().label()));
        Q_UNUSED(label);
    }

    // Two clicks go to high and back to normal, which shows that the key toggles. The line break
    // in the expected start pins the whole first line, and the tooltip must already be updated
    // when the model reports the new tier.
    void qualityKeySwitchesTheTier() {
        AppHarness h;
        QVERIFY(h.started());
        QualityTitlebarButton* quality = h.app->screen().titleBar()->qualityButton();
        QCOMPARE(h.model().quality(), StreamQuality::normal);
        QTest::mouseClick(quality, Qt::LeftButton);
        QTRY_COMPARE(h.model().quality(), StreamQuality::high);
        QVERIFY(quality->toolTip().startsWith(QStringLiteral("High quality\n")));
        QTest::mouseClick(quality, Qt::LeftButton);
        QTRY_COMPARE(h.model().quality(), StreamQuality::normal);
    }

    // Connecting is the one state here in which the key is both disabled and without its pause
    // sign. The test checks the fade to 0.55 opacity, then lets the connection through and expects
    // the key to be enabled with the pause sign and full opacity.
    void transportIsDisabledWhileConnecting() {
        AppHarness h;
        QVERIFY(h.started());
        h.app->show();
        TitlebarTransportButton* transport = h.app->screen().titleBar()->transportButton();
        QVERIFY(transport->isEnabled());
        QCOMPARE(transport->contentOpacity(), 1.0);

        h.startConnecting();
        QTRY_COMPARE(h.model().status(), PlaybackStatus::connecting);
        QVERIFY(!transport->isEnabled());
        QVERIFY(!transport->showsPause());
        // The opacity is awaited rather than compared at once, since it need not have reached its
        // final value when the status changes.
        QTRY_COMPARE(transport->contentOpacity(), 0.55);
        // A disabled widget does not act on mouse events, so this click must leave the connection
        // attempt alone.
        QTest::mouseClick(transport, Qt::LeftButton);
        QCOMPARE(h.model().status(), PlaybackStatus::connecting);

        h.gate.release();
        h.player->emitState(PlayerState{true, ProcessingState::ready});
        QTRY_COMPARE(h.model().status(), PlaybackStatus::playing);
        QVERIFY(transport->isEnabled());
        QVERIFY(transport->showsPause());
        QCOMPARE(transport->toolTip(), QStringLiteral("Pause stream"));
        QTRY_COMPARE(transport->contentOpacity(), 1.0);
    }

    // A failover may walk dead mirrors for hours: the key stops it.
    void transportStopsAReconnection() {
        AppHarness h;
        QVERIFY(h.started());
        h.app->show();
        QVERIFY(h.startPlaying());
        // The status is compared straight after the error without waiting, so the model has to
        // enter reconnecting while the error is being delivered.
        h.player->emitPlaybackError(QStringLiteral("connection reset"));
        QCOMPARE(h.model().status(), PlaybackStatus::reconnecting);
        TitlebarTransportButton* transport = h.app->screen().titleBar()->transportButton();
        QVERIFY(transport->isEnabled());
        QVERIFY(transport->showsPause());
        // Counted after the error and before the click, so the comparison at the end catches any
        // source loaded once the listener has stopped the attempt.
        const qsizetype loads = h.player->calls().count(QStringLiteral("setAudioSource"));
        QTest::mouseClick(transport, Qt::LeftButton);
        QTRY_COMPARE(h.model().status(), PlaybackStatus::idle);
        QVERIFY(!transport->showsPause());
        // The back-off runs on the harness clock: it ends without a new attempt.
        h.clock.advance(std::chrono::minutes(1));
        QCOMPARE(h.model().status(), PlaybackStatus::idle);
        QCOMPARE(h.player->calls().count(QStringLiteral("setAudioSource")), loads);
    }

    // Without a network the title says so in the listener's language, and the key stops the
    // wait: the network's return then connects nothing.
    void waitingForNetwork_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("status");
        QTest::newRow("English") << "en"
                                 << "Status: Waiting for network";
        QTest::newRow("Polish") << "pl"
                                << "Status: Oczekiwanie na sieć";
    }
    void waitingForNetwork() {
        QFETCH(QString, language);
        QFETCH(QString, status);
        AppHarness h(inLanguage(language));
        QVERIFY(h.started());
        h.app->show();
        QVERIFY(h.startPlaying());
        // The network must go down before the error is reported: with the network untouched, a
        // playback error leads to reconnecting, as in transportStopsAReconnection.
        h.network->setOnline(false);
        h.player->emitPlaybackError(QStringLiteral("network is unreachable"));
        QCOMPARE(h.model().status(), PlaybackStatus::waitingForNetwork);
        RadioTitleBar* bar = h.app->screen().titleBar();
        QTRY_VERIFY(bar->qualityButton()->toolTip().endsWith(status));
        TitlebarTransportButton* transport = bar->transportButton();
        QVERIFY(transport->isEnabled());
        QVERIFY(transport->showsPause());
        // The baseline is taken while waiting, so a load triggered by the network's return further
        // down would raise the count and fail the test.
        const qsizetype loads = h.player->calls().count(QStringLiteral("setAudioSource"));
        QTest::mouseClick(transport, Qt::LeftButton);
        QTRY_COMPARE(h.model().status(), PlaybackStatus::idle);
        h.network->setOnline(true);
        QCOMPARE(h.model().status(), PlaybackStatus::idle);
        QCOMPARE(h.player->calls().count(QStringLiteral("setAudioSource")), loads);
    }

    // The key offers pause during buffering too. With no pauseKeepsLastMinute setting stored here,
    // pausing ends in idle with the play tooltip, whereas pausedKeepingTheMinute stores it and
    // ends in paused.
    void transportPausesWhileBuffering() {
        AppHarness h;
        QVERIFY(h.started());
        h.app->show();
        QVERIFY(h.startPlaying());
        h.player->emitState(PlayerState{true, ProcessingState::buffering});
        QTRY_COMPARE(h.model().status(), PlaybackStatus::buffering);
        TitlebarTransportButton* transport = h.app->screen().titleBar()->transportButton();
        QVERIFY(transport->showsPause());
        QTest::mouseClick(transport, Qt::LeftButton);
        QTRY_COMPARE(h.model().status(), PlaybackStatus::idle);
        QVERIFY(!transport->showsPause());
        QCOMPARE(transport->toolTip(), QStringLiteral("Play stream"));
    }

    // While following live the caption gives the buffered seconds, so 52.0 buffered reads 52S;
    // behind live it gives the delay, so 37 of 52 reads 37S. The arcs go by unrounded values: 0.4
    // s buffered reads 0S yet draws one arc, and 0.0 draws none. A delay and a buffer normally
    // make two arcs, but 52.1 and 52.0 nearly coincide and make one.
    void rewindDial_data() {
        QTest::addColumn<bool>("follows");
        QTest::addColumn<double>("delay");
        QTest::addColumn<double>("buffer");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("polish");
        QTest::addColumn<int>("arcs");
        QTest::newRow("live, almost nothing buffered") << true << 0.0 << 0.4 << "0S"
                                                       << "Live edge"
                                                       << "Na żywo" << 1;
        QTest::newRow("live, nothing buffered") << true << 0.0 << 0.0 << "0S"
                                                << "Live edge"
                                                << "Na żywo" << 0;
        QTest::newRow("live, 52 s buffered") << true << 0.0 << 52.0 << "52S"
                                             << "Live edge"
                                             << "Na żywo" << 1;
        QTest::newRow("behind live, 52 s buffered") << false << 37.0 << 52.0 << "37S"
                                                    << "37s behind live (52s buffered)"
                                                    << "37s za live (52s w buforze)" << 2;
        QTest::newRow("behind live, nothing buffered") << false << 30.0 << 0.0 << "30S"
                                                       << "30s behind live"
                                                       << "30s za live" << 1;
        QTest::newRow("delay and buffer within 0.01 rad") << false << 52.1 << 52.0 << "52S"
                                                          << "52s behind live (52s buffered)"
                                                          << "52s za live (52s w buforze)" << 1;
    }
    // Feeds the dial directly through setState instead of playing anything, so buffer lengths can
    // be chosen freely.
    void rewindDial() {
        QFETCH(bool, follows);
        QFETCH(double, delay);
        QFETCH(double, buffer);
        QFETCH(QString, caption);
        QFETCH(QString, english);
        QFETCH(QString, polish);
        QFETCH(int, arcs);
        AppHarness h;
        QVERIFY(h.started());
        StepRewindButton* dial = h.app->screen().titleBar()->rewindButton();
        dial->setState(follows, delay, buffer);
        QCOMPARE(dial->caption(), caption);
        QCOMPARE(dial->toolTip(), english);
        QCOMPARE(dial->ring().arcs().size(), arcs);
        // Only rows with both a delay and a buffer have a second arc to tell apart; there the
        // first arc in the list must be the translucent one.
        if (arcs == 2) {
            QCOMPARE(dial->ring().arcs()[0].color.alphaF(), 0.45f);
        }
        // The same values are set again after the language change, so the Polish tooltip is
        // compared for this row's state whatever the switch did to the dial.
        awaitBlocking(h.model().setLanguageMode(LanguageMode::polish));
        dial->setState(follows, delay, buffer);
        QCOMPARE(dial->toolTip(), polish);
    }

    // One tap takes 15 s off the stored delay of 30 s. Nothing is buffered, so the tooltip has no
    // part in brackets.
    void rewindTapStepsBehindLive() {
        AppHarness h(
            inLanguage(QStringLiteral("en"), {{QStringLiteral("rewindDelaySeconds"), 30.0},
                                              {QStringLiteral("rewindFollowsBuffer"), false}}));
        QVERIFY(h.started());
        StepRewindButton* dial = h.app->screen().titleBar()->rewindButton();
        QCOMPARE(dial->caption(), QStringLiteral("30S"));
        QTest::mouseClick(dial, Qt::LeftButton);
        QTRY_COMPARE(h.model().rewindDelaySeconds(), 15.0);
        QCOMPARE(dial->caption(), QStringLiteral("15S"));
        QCOMPARE(dial->toolTip(), QStringLiteral("15s behind live"));
    }

    // Behind live, the bar says how far, in full where there is room; one click returns to
    // live. A delay kept from an earlier run shows nothing while nothing plays.
    void behindLiveKey_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("English, wide") << "en" << 1100 << "30s behind live"
                                       << "Back to live";
        QTest::newRow("Polish, wide") << "pl" << 1100 << "30s za live"
                                      << "Wróć na żywo";
        // The shortened caption begins with the minus sign U+2212, not an ASCII hyphen, so a
        // comparison with a typed hyphen would fail.
        QTest::newRow("English, narrowest")
            << "en" << 620 << QStringLiteral("\u221230s") << "Back to live";
    }
    void behindLiveKey() {
        QFETCH(QString, language);
        QFETCH(int, width);
        QFETCH(QString, caption);
        QFETCH(QString, tooltip);
        AppHarness h(inLanguage(language, {{QStringLiteral("rewindDelaySeconds"), 30.0},
                                           {QStringLiteral("rewindFollowsBuffer"), false}}));
        QVERIFY(h.started());
        h.app->resize(width, 720);
        h.app->show();
        RadioTitleBar* bar = h.app->screen().titleBar();
        // isVisible is false for any child of a window that is not shown. Showing the window first
        // is what gives this check a meaning and lets the later one succeed.
        QVERIFY(!bar->behindLiveButton()->isVisible());

        QVERIFY(h.startPlaying());
        QVERIFY(!bar->behindLiveButton()->isVisible());
        // The stored 30 s did not bring the key up, not even once playback had started; setting
        // the delay during playback does.
        awaitBlocking(h.model().setRewindDelaySeconds(30, false));
        PillButton* key = bar->behindLiveButton();
        QTRY_VERIFY(key->isVisible());
        QCOMPARE(key->text(), caption);
        QCOMPARE(key->toolTip(), tooltip);
        QVERIFY(bar->dragArea()->width() > 0);
        // QRect::right is left plus width minus 1, hence the extra 1 beside the margin of 18: in a
        // bar 1100 wide the last pixel column of the quit key is 1081. Together with the drag area
        // check this shows that the extra key does not push the row out of the window.
        QCOMPARE(bar->quitButton()->geometry().right(), width - 18 - 1);

        QTest::mouseClick(key, Qt::LeftButton);
        QTRY_VERIFY(h.model().rewindFollowsBuffer());
        QVERIFY(!key->isVisible());
    }

    // Paused with the minute kept, the sound falls behind live: the status and the behind-live
    // key say how far, in the listener's language.
    void pausedKeepingTheMinute_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("caption");
        QTest::newRow("English") << "en"
                                 << "Status: Paused 12s behind live"
                                 << "12s behind live";
        QTest::newRow("Polish") << "pl"
                                << "Status: Wstrzymano 12s za live"
                                << "12s za live";
    }
    void pausedKeepingTheMinute() {
        QFETCH(QString, language);
        QFETCH(QString, status);
        QFETCH(QString, caption);
        AppHarness h(inLanguage(language, {{QStringLiteral("pauseKeepsLastMinute"), true}}));
        QVERIFY(h.started());
        h.app->resize(1100, 720);
        h.app->show();
        QVERIFY(h.startPlaying());
        // The pause is awaited to its end before the clock moves, so the full 12 s pass while
        // paused.
        awaitBlocking(h.model().pause());
        QCOMPARE(h.model().status(), PlaybackStatus::paused);
        h.clock.advance(std::chrono::seconds(12));
        RadioTitleBar* bar = h.app->screen().titleBar();
        const QString tooltip = bar->qualityButton()->toolTip();
        // Compared without waiting, so the bar must give the 12 s as soon as the clock has
        // advanced. The message prints the whole tooltip on failure.
        QVERIFY2(tooltip.endsWith(status), qPrintable(tooltip));
        QVERIFY(bar->behindLiveButton()->isVisible());
        QCOMPARE(bar->behindLiveButton()->text(), caption);
    }

    // Dragging down lowers the volume: 25 pixels take 0.70 to 0.55, which is 0.006 per pixel.
    // Going 200 pixels above the centre would by that rate reach 0.70 + 1.20 = 1.90, so the value
    // has to stop at 1.0.
    void knobDragSetsTheModelsVolume() {
        AppHarness h(inLanguage(QStringLiteral("en"), {{QStringLiteral("volume"), 0.7}}));
        QVERIFY(h.started());
        h.app->show();
        RotaryKnob* knob = h.app->screen().titleBar()->volumeKnob();
        const QPoint centre = knob->rect().center();
        sendMouse(knob, QEvent::MouseButtonPress, centre, Qt::LeftButton);
        sendMouse(knob, QEvent::MouseMove, centre + QPoint(0, 25), Qt::LeftButton);
        // Rounding to thousandths keeps floating-point residue from the drag out of the
        // comparison.
        QTRY_COMPARE(qRound(h.model().volume() * 1000), 550);
        sendMouse(knob, QEvent::MouseMove, centre - QPoint(0, 200), Qt::LeftButton);
        QTRY_COMPARE(h.model().volume(), 1.0);
        sendMouse(knob, QEvent::MouseButtonRelease, centre - QPoint(0, 200), Qt::NoButton);
        // The knob counts from 0 to 100 while the model's volume goes up to 1.0, so full volume is
        // 100 here.
        QCOMPARE(knob->value(), 100.0);
        QCOMPARE(knob->toolTip(), QStringLiteral("Volume, current level 100%"));
    }

    void dragAreaStartsOneWindowDragPerPan() {
        AppHarness h;
        QVERIFY(h.started());
        h.app->resize(1100, 720);
        h.app->show();
        WindowDragArea* area = h.app->screen().titleBar()->dragArea();
        QVERIFY(area->width() > 100);
        QCOMPARE(area->cursor().shape(), Qt::SizeAllCursor);
        // The spy only records signals emitted after it is created, so it has to exist before the
        // first press.
        QSignalSpy drags(area, &WindowDragArea::dragStarted);
        const QPoint start(40, 20);
        sendMouse(area, QEvent::MouseButtonPress, start, Qt::LeftButton);
        // One pixel of travel is still a click with a shaky hand and must not start a drag.
        sendMouse(area, QEvent::MouseMove, start + QPoint(1, 0), Qt::LeftButton);
        QCOMPARE(drags.count(), 0);
        // Five moves of one pan, from 20 to 100 pixels away from the press, must yield a single
        // signal, or the window move would be started over and over.
        for (int step = 1; step <= 5; ++step) {
            sendMouse(area, QEvent::MouseMove, start + QPoint(20 * step, 3), Qt::LeftButton);
        }
        QCOMPARE(drags.count(), 1);
        // The release ends the pan, so the next press and move count as a new one and bring the
        // total to 2.
        sendMouse(area, QEvent::MouseButtonRelease, start + QPoint(100, 3), Qt::NoButton);
        sendMouse(area, QEvent::MouseButtonPress, start, Qt::LeftButton);
        sendMouse(area, QEvent::MouseMove, start + QPoint(30, 0), Qt::LeftButton);
        QCOMPARE(drags.count(), 2);
    }

    // Every key of the row draws one face, the size of the key itself, lit or not; the
    // samples reach past the key into the gaps, so a face spilling over or falling short shows.
    void keyFacesFillTheirKeys_data() {
        // Lit means high quality for the quality key and an open settings view for the settings
        // key; the other three keys have only an unlit row.
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("lit");
        QTest::newRow("quality, normal") << "quality" << false;
        QTest::newRow("quality, high") << "quality" << true;
        QTest::newRow("settings, closed") << "settings" << false;
        QTest::newRow("settings, open") << "settings" << true;
        QTest::newRow("minimize") << "minimize" << false;
        QTest::newRow("maximize") << "maximize" << false;
        QTest::newRow("quit") << "quit" << false;
    }
    void keyFacesFillTheirKeys() {
        QFETCH(QString, key);
        QFETCH(bool, lit);
        // Tied to the key's name so that the lit settings row does not also store high quality.
        const bool high = lit && key == QLatin1String("quality");
        AppHarness h(inLanguage(QStringLiteral("en"), {{QStringLiteral("highQuality"), high}}));
        QVERIFY(h.started());
        h.app->resize(620, 720);
        h.app->show();
        RadioTitleBar* bar = h.app->screen().titleBar();
        bar->setSettingsOpen(lit && key == QLatin1String("settings"));
        // Confirms that the stored quality took effect; otherwise the lit row could pass while
        // measuring an unlit key.
        QCOMPARE(h.model().quality() == StreamQuality::high, high);
        QWidget* widget = titleBarKey(bar, key);
        // The picture has the bar's top left corner as its origin, the same origin as the geometry
        // of the bar's children, so the key's rectangle can be used on it directly.
        const QImage shot = bar->grab().toImage();
        const QRect place = widget->geometry();
        // Most of the 10-pixel gap on either side, and the bar down to its bottom line.
        const QRect sampled(place.left() - 4, 0, place.width() + 8, bar->height() - 1);
        const QRect face = drawnBounds(shot, sampled);
        // The fixed size catches a key that was itself laid out wrongly, and the comparison with
        // its place catches a face that is shifted, too big or too small inside a correct key. A
        // face that was not drawn gives a null rectangle and fails here.
        QCOMPARE(face.size(), QSize(52, 36));
        QCOMPARE(face, place);
    }

    void titleBarItemsFitTheNarrowestWindow() {
        AppHarness h;
        QVERIFY(h.started());
        h.app->resize(620, 720);
        h.app->show();
        RadioTitleBar* bar = h.app->screen().titleBar();
        // A resize cannot go below a window's minimum size, so a row of items demanding more space
        // would show up as a bar wider than 620.
        QCOMPARE(bar->width(), 620);
        // At least 74 pixels must remain for dragging the window.
        QVERIFY(bar->dragArea()->width() >= 620 - 546);
        QCOMPARE(bar->quitButton()->geometry().right(), 620 - 18 - 1);
    }
};

// Generates the main function, which creates the application object and runs the slots. The class
// is declared in a source file, so the moc output has to be included after it for the Q_OBJECT
// code to be built.
QTEST_MAIN(TstRadioTitleBar)
#include "tst_radio_title_bar.moc"
