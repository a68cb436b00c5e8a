// Renders the window offscreen to PNG files so a change to the look can be seen without a
// display: both languages, wide and compact, idle and playing, record and cover, the history
// full, empty and without matches, the menus of the title and the tray, the settings and the
// clear-history dialog.
//
//     kov_screens <output folder>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <cstdio>

#include "app/kov_station_app.h"
#include "async/start_detached.h"
#include "desktop/desktop_shell_controller.h"
#include "fake_audio_player.h"
#include "history/song_history_record.h"
#include "history/song_history_store.h"
#include "png_bytes.h"
#include "test_http_server.h"
#include "ui/app_theme.h"
#include "ui/clear_history_dialog.h"
#include "ui/history_search_field.h"
#include "ui/now_playing_panel.h"
#include "ui/player_screen.h"
#include "ui/settings_panel.h"
#include "wait_for.h"

namespace {

// The station's reply and the release search result both carry this title, and render puts the
// pair back on air after a behind-live scene has changed the track.
const QString onAirTitle = QStringLiteral("Żółta łódź");
const QString onAirArtist = QStringLiteral("Zespół Świt");

// The defaults describe a wide English window, idle, on air, with eight stored plays, so scenes()
// sets only what differs. The order in which the flags take effect is fixed by render, not by the
// order of the fields.
struct Scene {
    // Base of the file names. The extra pictures append -track-menu, -tray-menu or -dialog to it,
    // so two scenes with the same name would overwrite each other's files.
    QString name;
    QString language = QStringLiteral("en");
    QSize size{1100, 720};
    bool playing = false;
    bool showVinyl = true;
    bool onAir = true;
    int storedPlays = 8;
    bool likeCurrent = false;
    QString query;
    bool settings = false;
    /// Opens the clear-history dialog with this text typed.
    std::optional<QString> dialogInput;
    /// Playing a little behind live, within a track whose start was heard.
    bool behindLive = false;
    /// Also saves the menu a right click on the playing title opens.
    bool trackMenu = false;
    /// Also saves the tray's menu, its sleep timer running, with the timer's menu beside it.
    bool trayMenu = false;
};

// Paints a 500 by 500 picture, shaded from the top left corner to the bottom right, and returns it
// as PNG bytes. Two colours are enough to tell one cover from another in the screenshots.
QByteArray coverPng(const QColor& from, const QColor& to) {
    QImage image(500, 500, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 500, 500);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 40));
    // The circles climb to the right and shrink: the first has its centre at (120, 330) and radius
    // 90, the last at (370, 180) and radius 40.
    for (int i = 0; i < 6; ++i) {
        painter.drawEllipse(QPointF(120 + i * 50, 330 - i * 30), 90 - i * 10, 90 - i * 10);
    }
    // Painting has to be finished before the image is encoded.
    painter.end();
    return pngBytes(image);
}

/// The station on loopback: one track on air with a cover, and covers for the stored plays.
class LoopbackStation {
public:
    LoopbackStation() {
        server_.listen();
        const QJsonObject onAir{{QStringLiteral("title"), onAirTitle},
                                {QStringLiteral("author"), onAirArtist},
                                {QStringLiteral("date_time"), QStringLiteral("12:00")}};
        setOnAir(onAirTitle, onAirArtist);
        server_.setRoute("/covers.php", json("[]"));
        // The id has to match the one in the path of the front image below, or the release that is
        // found leads to no picture.
        const QJsonObject release{{QStringLiteral("id"), QStringLiteral("0a1b2c3d")},
                                  {QStringLiteral("title"), onAirTitle}};
        server_.setRoute(
            "/ws/2/release",
            json(QJsonDocument(QJsonObject{{QStringLiteral("releases"), QJsonArray{release}}})
                     .toJson()));
        server_.setRoute("/release/0a1b2c3d/front-500",
                         TestHttpServer::Route::fixed(
                             coverPng(QColor(0xF2, 0x6B, 0x1D), QColor(0x5B, 0x12, 0x6E)))
                             .withHeader("Content-Type", "image/png"));
        // storePlays puts the address of this picture into some of the stored plays.
        server_.setRoute("/art/blue.png",
                         TestHttpServer::Route::fixed(
                             coverPng(QColor(0x1D, 0x8C, 0xF2), QColor(0x0E, 0x1A, 0x4A)))
                             .withHeader("Content-Type", "image/png"));
    }

    // The stream and site addresses point at a loopback port that this server does not serve,
    // whatever the scene. With onAir false the metadata and cover addresses go there too, so the
    // model starts with no track from the station.
    StationConfig config(bool onAir) {
        StationConfig config;
        const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
        for (QUrl* url : {&config.streamHostingPrimary, &config.streamHostingSecondary,
                          &config.operatorStreams, &config.siteAddress}) {
            *url = nowhere;
        }
        const QUrl base = onAir ? server_.url(QStringLiteral("/")) : nowhere;
        config.stationWeb = base;
        config.operatorCovers = base;
        config.musicBrainz = base;
        config.coverArtArchive = base;
        return config;
    }

    QUrl url(const QString& path) const { return server_.url(path); }

    // Sets what the next metadata request will read. A model that is already running learns of the
    // change only when it asks again, which is why render follows this with refreshMetadata.
    void setOnAir(const QString& title, const QString& artist) {
        const QJsonObject onAir{{QStringLiteral("title"), title},
                                {QStringLiteral("author"), artist},
                                {QStringLiteral("date_time"), QStringLiteral("12:00")}};
        server_.setRoute("/player/getRds", json(QJsonDocument(onAir).toJson()));
    }

private:
    static TestHttpServer::Route json(const QByteArray& body) {
        return TestHttpServer::Route::fixed(body).withHeader("Content-Type", "application/json");
    }

    TestHttpServer server_;
};

// Fills the history directory before the app opens it. It blocks until the writes are done, and
// with a count of zero or less it does not touch the directory at all.
void storePlays(const QString& directory, int count, const LoopbackStation& station) {
    if (count <= 0) {
        return;
    }
    const QStringList artists{QStringLiteral("Kapela Wiosna"), QStringLiteral("The Low Hum"),
                              QString(), QStringLiteral("Anna Maria Jopek-Nowak i Przyjaciele")};
    const QStringList titles{QStringLiteral("Nad rzeką"), QStringLiteral("Night Drive"),
                             QStringLiteral("Serwis informacyjny"),
                             QStringLiteral("Długa piosenka o wszystkim, co się zdarzyło")};
    SongHistoryStore store([directory] { return directory; });
    const QDateTime now = QDateTime::currentDateTime();
    // Counts down so that the oldest play is written first, four minutes apart. With a count of 8
    // the plays run from 32 minutes ago to 4 minutes ago; with 30 they reach back two hours, and
    // play 20 lies 80 minutes ago, where the history-jump scenes search.
    for (int i = count; i >= 1; --i) {
        // Both lists have four entries, so one index gives a matching artist and title, and the
        // same four tracks repeat. Index 2 is the news, which has no artist; index 3 has the long
        // texts that test wrapping or eliding.
        const QString artist = artists.at(i % artists.size());
        const QString title = titles.at(i % titles.size());
        const QDateTime at = now.addSecs(-240 * i);
        const qint64 ms = at.toMSecsSinceEpoch();
        // The key is the artist, a null character and the title. Plays with i % 3 == 1 get a cover
        // address, so of eight plays numbers 1, 4 and 7 have one and the others have none.
        awaitBlocking(store.recordPlay(HistoryPlay{
            .trackKey = artist + QChar(u'\0') + title,
            .artist = artist,
            .title = title,
            .reportedAt = at.toString(QStringLiteral("HH:mm")),
            .coverArtUrl = i % 3 == 1 ? std::optional<QString>(
                                            station.url(QStringLiteral("/art/blue.png")).toString())
                                      : std::nullopt,
            .playedDate = playedDateSearchString(ms),
            .playedAt = ms}));
    }
    // The key must be built exactly as in the loop. The track at index 1 is always stored, because
    // the loop ends with i = 1.
    awaitBlocking(store.setLiked(artists.at(1) + QChar(u'\0') + titles.at(1), true));
    // The store is closed here so that the app can open the same directory afterwards.
    awaitBlocking(store.close());
}

bool save(const QImage& picture, const QDir& output, const QString& name) {
    const QString path = output.filePath(name + QStringLiteral(".png"));
    const bool saved = picture.save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    return saved;
}

// grab() paints the widget with its child widgets but not separate windows, so an open popup menu
// is not in the window's picture and needs one of its own.
bool save(QWidget& widget, const QDir& output, const QString& name) {
    return save(widget.grab().toImage(), output, name);
}

/// There is no tray offscreen: a second controller that is told there is one builds the same
/// menu. Thirty minutes are chosen from it, as a listener would.
bool saveTrayMenu(KovStationApp& app, const QDir& output, const QString& name) {
    QWidget window;
    DesktopShellController::Options options;
    options.trayAvailable = [] { return true; };
    // The controller gets an empty window and an exit that does nothing, so its actions on either
    // cannot reach the app being pictured.
    options.mainWindow = [&window] { return &window; };
    options.exitProcess = [](int) {};
    // The model is shared with the app, so a sleep timer chosen from this menu runs in the app's
    // model.
    DesktopShellController shell(app.model(), nullptr, std::move(options));
    shell.updateLocalization(app.localizations());
    awaitBlocking(shell.init());
    QMenu* menu = shell.trayIcon() != nullptr ? shell.trayIcon()->contextMenu() : nullptr;
    QAction* sleepItem = nullptr;
    // Finds the sleep timer by its submenu, not by its text, which depends on the language. The
    // loop does not stop at the first hit: if the tray menu gains another submenu further down,
    // that one would be taken instead.
    for (QAction* action : menu != nullptr ? menu->actions() : QList<QAction*>()) {
        if (action->menu() != nullptr) {
            sleepItem = action;
        }
    }
    if (sleepItem == nullptr) {
        std::fprintf(stderr, "kov_screens: no tray menu with a sleep timer\n");
        return false;
    }
    QMenu* sleep = sleepItem->menu();
    // Chosen by position, so the third entry has to stay the thirty minutes. It is triggered
    // before the menus open, so that they are drawn with the timer running.
    sleep->actions().at(2)->trigger();
    menu->popup(QPoint(0, 0));
    menu->setActiveAction(sleepItem);
    // The submenu opens level with the top of its item, and the same offset places it in the
    // joined picture below.
    const int sleepTop = menu->actionGeometry(sleepItem).top();
    sleep->popup(QPoint(menu->width(), sleepTop));
    QTest::qWait(100);
    const QPixmap trayPicture = menu->grab();
    const QPixmap sleepPicture = sleep->grab();
    sleep->close();
    menu->close();
    // The timer belongs to the app's model and outlives this controller, so it is set to 0 before
    // render goes on with that model.
    app.model().sleepTimer().start(0);
    // The menus are gone after this.
    shell.dispose();

    // Wide enough for both menus side by side, and tall enough for whichever reaches lower. With a
    // tray menu 300 high and a submenu 250 high starting at 100, the height is 350. The parts
    // neither menu covers stay transparent.
    QImage picture(trayPicture.width() + sleepPicture.width(),
                   std::max(trayPicture.height(), sleepTop + sleepPicture.height()),
                   QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, trayPicture);
    painter.drawPixmap(trayPicture.width(), sleepTop, sleepPicture);
    painter.end();
    return save(picture, output, name);
}

// Builds a whole app for one scene, with its own preferences and history in a temporary folder,
// and returns true only if its pictures were all saved. The folder is declared first so that it is
// removed last, after the app that uses it is gone.
bool render(const Scene& scene, LoopbackStation& station, const QDir& output) {
    QTemporaryDir scratch;
    const QString ini = scratch.filePath(QStringLiteral("preferences.ini"));
    {
        // The inner scope matters: the settings object writes the file when it is destroyed,
        // before Preferences opens the same file.
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("languageMode"), scene.language);
        settings.setValue(QStringLiteral("volume"), 0.7);
        settings.setValue(QStringLiteral("showVinyl"), scene.showVinyl);
    }
    const QString history = scratch.filePath(QStringLiteral("history"));
    storePlays(history, scene.storedPlays, station);

    // A borrowed pointer, null until the model calls createPlayer below; the unique_ptr handed
    // over there owns the player. It may be used only after that call and while the app lives.
    FakeAudioPlayer* player = nullptr;
    PlayerModel::Parts parts;
    parts.config = station.config(scene.onAir);
    parts.createPlayer = [&player]() -> std::unique_ptr<AudioPlayer> {
        auto fake = std::make_unique<FakeAudioPlayer>();
        player = fake.get();
        return fake;
    };
    parts.openPreferences = [ini] { return std::make_unique<Preferences>(ini); };
    parts.historyDirectory = [history] { return history; };
    parts.buildVersion = QStringLiteral("1.0.0+1");
    parts.buildRevision = QStringLiteral("abc1234");

    KovStationApp app(std::move(parts));
    app.resize(scene.size);
    app.show();
    PlayerModel& model = app.model();
    // Waiting this way keeps the event loop running, which the model's start needs to make
    // progress.
    if (!QTest::qWaitFor([&] { return model.isInitialized(); }, 10'000)) {
        std::fprintf(stderr, "kov_screens: the model did not start\n");
        return false;
    }
    if (scene.onAir) {
        // Without a cover the record shows its plain face; the screenshot still stands.
        (void)QTest::qWaitFor([&] { return model.coverArtUrl().has_value(); }, 5'000);
    }
    // A toggle is enough to set the like: the history is new for this scene, and storePlays never
    // stores or likes the on-air track.
    if (scene.likeCurrent && model.currentTrackKey()) {
        awaitBlocking(model.toggleCurrentTrackLike());
    }
    if (scene.playing) {
        // play() is not awaited. After a short wait for it to get under way, the ready state is
        // sent by hand through the fake player, since no real audio exists to bring it about.
        startDetached(model.play());
        QTest::qWait(50);
        player->emitState(PlayerState{true, ProcessingState::ready});
    }
    if (scene.behindLive) {
        // The next track begins while the listener plays; three seconds in, they step two
        // seconds back: the title bar says so and the panel offers the track's start.
        station.setOnAir(QStringLiteral("Wiosenna burza"), onAirArtist);
        awaitBlocking(model.refreshMetadata(QStringLiteral("screens")));
        // The station is shared by all scenes, so the usual track has to be back before the next
        // one starts.
        station.setOnAir(onAirTitle, onAirArtist);
        // The wait must be longer than the step back. Three seconds in, two seconds back is one
        // second after the new track's start, so the listener is still within it.
        QTest::qWait(3000);
        awaitBlocking(model.setRewindDelaySeconds(2, false));
    }
    if (!scene.query.isEmpty()) {
        // Typed, as a listener would: the field shows it and sends it to the model.
        if (auto* field = app.findChild<HistorySearchField*>()) {
            field->setText(scene.query);
        }
        (void)QTest::qWaitFor([&] { return !model.isHistoryLoading(); }, 5'000);
    }
    PlayerScreen& screen = app.screen();
    // The app is new and its settings are closed, so one toggle opens them.
    if (scene.settings) {
        screen.toggleSettings();
    }
    // Cover downloads, the transport key's fade and the record's cross-fade.
    QTest::qWait(700);
    // The window is saved before any menu or dialog opens. Later results are joined as "save(...)
    // && ok", with the call first, so an earlier failure does not keep the next picture from being
    // written.
    bool ok = save(app, output, scene.name);

    if (scene.trackMenu) {
        auto* panel = app.findChild<NowPlayingPanel*>();
        QMenu* menu = nullptr;
        if (panel != nullptr) {
            // A widget's geometry is given in its parent's coordinates, and the point is used here
            // as one of the panel's. That holds as long as the title is a direct child of the
            // panel.
            const QPoint at = panel->titleWidget()->geometry().center();
            QContextMenuEvent click(QContextMenuEvent::Mouse, at, panel->mapToGlobal(at));
            // sendEvent returns only after the panel has handled the click, so the menu can be
            // looked up at once.
            QCoreApplication::sendEvent(panel, &click);
            menu = panel->findChild<QMenu*>();
        }
        if (menu == nullptr) {
            std::fprintf(stderr, "kov_screens: no track menu\n");
            return false;
        }
        QTest::qWait(50);
        ok = save(*menu, output, scene.name + QStringLiteral("-track-menu")) && ok;
        menu->close();
        QTest::qWait(50);
    }

    if (scene.trayMenu) {
        ok = saveTrayMenu(app, output, scene.name + QStringLiteral("-tray-menu")) && ok;
    }

    // Asks whether a text is set, not whether it has letters: an empty string opens the dialog
    // with nothing typed, and only an unset value skips it.
    if (scene.dialogInput) {
        // The call waits for the user's answer, so it is started without waiting for it and the
        // dialog is looked up once the event loop has run.
        startDetached(screen.confirmClearHistory());
        QTest::qWait(100);
        auto* dialog = app.findChild<ClearHistoryDialog*>();
        if (dialog == nullptr) {
            std::fprintf(stderr, "kov_screens: no dialog\n");
            return false;
        }
        if (auto* field = dialog->findChild<QLineEdit*>()) {
            field->setText(*scene.dialogInput);
        }
        QTest::qWait(50);
        ok = save(*dialog, output, scene.name + QStringLiteral("-dialog")) && ok;
        // Answers the dialog with a refusal, so that the waiting call can end without the history
        // being cleared.
        dialog->reject();
        QTest::qWait(50);
    }
    // Some closing work can still be running after this; main waits for it before the next scene.
    model.dispose();
    return ok;
}

// Gives 13 scenes for each language, 26 in all. With the menus and dialogs saved beside the
// windows, a full run writes 34 pictures.
QList<Scene> scenes() {
    QList<Scene> list;
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("pl")}) {
        for (const QSize size : {QSize(1100, 720), QSize(640, 900)}) {
            // Idle, playing, and playing a little behind live.
            for (const QString& state : {QStringLiteral("idle"), QStringLiteral("playing"),
                                         QStringLiteral("behind-live")}) {
                Scene scene;
                scene.language = language;
                scene.size = size;
                // Behind live counts as playing too, since render can only step back in a track
                // that is being heard.
                scene.playing = state != QStringLiteral("idle");
                scene.likeCurrent = state == QStringLiteral("playing");
                scene.behindLive = state == QStringLiteral("behind-live");
                // The menus do not depend on the window's size, so they are saved only with the
                // wide one: 1100 passes the test, 640 does not.
                scene.trackMenu = state == QStringLiteral("playing") && size.width() > 1000;
                scene.trayMenu = scene.trackMenu;
                scene.name = QStringLiteral("window-%1-%2x%3-%4")
                                 .arg(language)
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(state);
                list << scene;
            }
        }

        Scene cover;
        cover.language = language;
        cover.showVinyl = false;
        cover.likeCurrent = true;
        cover.name = QStringLiteral("cover-%1").arg(language);
        list << cover;

        Scene empty;
        empty.language = language;
        empty.onAir = false;
        empty.storedPlays = 0;
        empty.name = QStringLiteral("history-empty-%1").arg(language);
        list << empty;

        Scene noMatches;
        noMatches.language = language;
        // No stored artist or title contains this text.
        noMatches.query = QStringLiteral("zzzz");
        noMatches.name = QStringLiteral("history-no-matches-%1").arg(language);
        list << noMatches;

        // A time typed into the search: the list scrolls to the play of about 80 minutes ago.
        for (const QSize size : {QSize(1100, 720), QSize(640, 900)}) {
            Scene jump;
            jump.language = language;
            jump.size = size;
            jump.storedPlays = 30;
            // Worked out when the list is built, while storePlays reads the clock again when the
            // scene is rendered, so the play can lie some minutes off the time typed. Shortly
            // after midnight the time wraps: at 00:30 it gives 23:10.
            jump.query = QTime::currentTime().addSecs(-80 * 60).toString(QStringLiteral("HH:mm"));
            jump.name = QStringLiteral("history-jump-%1-%2x%3")
                            .arg(language)
                            .arg(size.width())
                            .arg(size.height());
            list << jump;
        }

        Scene settings;
        settings.language = language;
        settings.settings = true;
        // An empty text, not an unset one, so the dialog opens with its field blank.
        settings.dialogInput = QString();
        settings.name = QStringLiteral("settings-%1").arg(language);
        list << settings;

        // The copy keeps the language and the open settings. The word typed must be the one the
        // dialog expects in that language.
        Scene confirmed = settings;
        confirmed.dialogInput =
            language == QStringLiteral("pl") ? QStringLiteral("usuń") : QStringLiteral("delete");
        confirmed.name = QStringLiteral("settings-%1-confirmed").arg(language);
        list << confirmed;
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    // This has to be set before QApplication is built, which picks the platform. A value already
    // in the environment is kept, so the tool can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The model's log lines are not what this tool is for.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication application(argc, argv);
    AppTheme::apply(application);
    const QStringList args = QCoreApplication::arguments();
    const QDir output(args.size() > 1 ? args.at(1) : QStringLiteral("screens"));
    if (!QDir().mkpath(output.absolutePath())) {
        std::fprintf(stderr, "kov_screens: cannot create %s\n", qPrintable(output.absolutePath()));
        return 2;
    }
    // One server serves the scenes in turn and outlives each app that asks it.
    LoopbackStation station;
    bool ok = true;
    for (const Scene& scene : scenes()) {
        ok = render(scene, station, output) && ok;
        // The disposed model closes its history database before the next scene opens one.
        if (!waitForExitWork(std::chrono::seconds(5))) {
            std::fprintf(stderr, "kov_screens: %s: the model's closing work did not end\n",
                         qPrintable(scene.name));
            ok = false;
        }
    }
    // Exit codes: 0 when all went well, 1 when a scene or its closing work failed, 2 above when
    // the output folder cannot be created. A failed scene does not stop the ones after it.
    return ok ? 0 : 1;
}
