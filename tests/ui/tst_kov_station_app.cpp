/*
 * Runs the station app inside an AppHarness and checks language selection, live retranslation,
 * native channel calls and teardown. Each test builds its own harness, requires started() before
 * touching the app, then drives the model or channel and reads the outcome from the widgets, the
 * model or the fake player. Model operations are waited on with awaitBlocking, while
 * fire-and-forget channel calls need the event loop to turn before their effect can be checked.
 */
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "app_harness.h"
#include "desktop/native_channel.h"
#include "l10n/app_localizations.h"
#include "ui/console_window_button.h"
#include "ui/player_screen.h"
#include "ui/radio_title_bar.h"
#include "ui/titlebar_transport_button.h"

class TstKovStationApp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void languageResolution_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pl forced on an English system") << "pl" << QStringList{"en-US"} << "pl";
        QTest::newRow("en forced on a Polish system") << "en" << QStringList{"pl-PL"} << "en";
        // The first system language is unsupported here, so resolution moves down the list: de-DE
        // is passed over and pl wins. With de-DE alone, as in the next row, the result is en.
        QTest::newRow("system: German, then Polish")
            << "system" << QStringList{"de-DE", "pl"} << "pl";
        QTest::newRow("system: German only") << "system" << QStringList{"de-DE"} << "en";
        QTest::newRow("unknown mode follows the system") << "fr" << QStringList{"pl-PL"} << "pl";
        QTest::newRow("nothing stored follows the system") << "" << QStringList{"pl"} << "pl";
    }
    void languageResolution() {
        QFETCH(QString, mode);
        QFETCH(QStringList, system);
        QFETCH(QString, expected);
        AppHarness::Setup setup;
        setup.systemLanguages = system;
        // An empty mode leaves the key out of the store altogether, so that row covers a missing
        // setting, not a stored empty string.
        if (!mode.isEmpty()) {
            setup.stored.insert(QStringLiteral("languageMode"), mode);
        }
        AppHarness h(setup);
        QVERIFY(h.started());
        QCOMPARE(h.app->localizations()->localeName(), expected);
        // Looks the texts up from a widget inside the screen, proving that the resolved language
        // reaches the widget tree as well as the app object.
        QCOMPARE(AppLocalizations::of(h.app->screen().titleBar())->localeName(), expected);
        QCOMPARE(h.app->windowTitle(), QStringLiteral("KOV Station"));
    }

    void languageChangeRerendersAtOnce() {
        AppHarness h;
        QVERIFY(h.started());
        RadioTitleBar* bar = h.app->screen().titleBar();
        QCOMPARE(bar->quitButton()->caption(), QStringLiteral("OFF"));
        // Attached after startup, so the counts below cover only later changes: 1 after Polish,
        // still 1 after the volume change, 2 after returning to system.
        QSignalSpy switched(h.app.get(), &KovStationApp::localizationsChanged);

        awaitBlocking(h.model().setLanguageMode(LanguageMode::polish));
        QCOMPARE(switched.count(), 1);
        QCOMPARE(bar->quitButton()->caption(), QStringLiteral("WYŁ"));
        QCOMPARE(bar->transportButton()->toolTip(), QStringLiteral("Odtwórz stream"));
        QCOMPARE(h.app->windowTitle(), QStringLiteral("KOV Station"));
        // Qt's own dialogs and menus speak the same language.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Anuluj"));

        // A notification that changes nothing keeps the same texts.
        awaitBlocking(h.model().setVolume(0.5));
        QCOMPARE(switched.count(), 1);

        awaitBlocking(h.model().setLanguageMode(LanguageMode::system));
        QCOMPARE(switched.count(), 2);
        QCOMPARE(bar->quitButton()->caption(), QStringLiteral("OFF"));
        // With no translation installed, translate() returns its source text, so this shows that
        // the Polish Qt catalogue no longer applies.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }

    void theScreenAnswersTheHostsChannel() {
        NativeChannel channel(QStringLiteral("app.kovstation.native"));
        AppHarness::Setup setup;
        setup.channel = &channel;
        // Held by pointer so the harness can be destroyed mid-test while the channel, declared
        // earlier, outlives it.
        auto h = std::make_unique<AppHarness>(setup);
        QVERIFY(h->started());
        QVERIFY(channel.hasHandler());
        // Drops calls recorded during startup, so the empty check below speaks only for nextTrack.
        h->player->clearCalls();

        // Another method changes nothing and is still answered with an empty success.
        QCOMPARE(awaitBlocking(channel.call(QStringLiteral("nextTrack"))), QVariant());
        QCOMPARE(h->model().status(), PlaybackStatus::idle);
        QVERIFY(h->player->calls().isEmpty());

        // The play/pause key toggles playback, as the host sends it: nobody waits for a reply.
        channel.invokeMethod(QStringLiteral("togglePlayback"));
        QTRY_VERIFY(h->player->calls().contains(QStringLiteral("play")));
        // The test reports the playing state itself; the second toggle must start from playing to
        // end in idle.
        h->player->emitState(PlayerState{true, ProcessingState::ready});
        QTRY_COMPARE(h->model().status(), PlaybackStatus::playing);
        channel.invokeMethod(QStringLiteral("togglePlayback"));
        QTRY_COMPARE(h->model().status(), PlaybackStatus::idle);

        // Once the screen is gone, calls reach no handler.
        h.reset();
        QVERIFY(!channel.hasHandler());
        channel.invokeMethod(QStringLiteral("togglePlayback"));
        // The call is queued: a turn of the loop delivers it to nobody, and nothing fails.
        QTest::qWait(10);
    }

    void closingTheRootDisposesTheModel() {
        AppHarness h;
        QVERIFY(h.started());
        // QPointer turns null when the player is deleted, so the check after the reset is valid
        // whether the player was destroyed or only disposed. isNull() must be tested first to
        // avoid dereferencing a deleted object.
        QPointer<FakeAudioPlayer> player = h.player;
        h.app.reset();
        QVERIFY(player.isNull() || player->isDisposed());
    }
};

// Supplies main() with the application object that widgets and queued calls need. The moc include
// follows because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TstKovStationApp)
#include "tst_kov_station_app.moc"
