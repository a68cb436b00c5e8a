/*
 * Runs the now-playing panel against a real model whose surroundings are faked: a loopback HTTP
 * server answers for the station and the music database, a fake player reports playback states,
 * and the clock is moved by hand. A test puts a record on the server, runs one refresh of the
 * model and then reads the panel's texts, cover and buttons. Clicks go the other way, from the
 * panel into the model, and are checked on both sides. Model work ends asynchronously, so
 * started() comes first and many results are polled. The last tests check the record's sizing
 * arithmetic without an app.
 */
#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "app/kov_station_app.h"
#include "async/manual_clock.h"
#include "async/start_detached.h"
#include "context_menu_click.h"
#include "fake_audio_player.h"
#include "history_close.h"
#include "history_fixture.h"
#include "l10n/app_localizations.h"
#include "loopback_config.h"
#include "message_capture.h"
#include "player/player_model.h"
#include "player/track_lookup.h"
#include "recording_link_opener.h"
#include "refresh_lines.h"
#include "ui/cover_image_loader.h"
#include "ui/now_playing_panel.h"
#include "ui/vinyl_groove_painter.h"
#include "ui/vinyl_record.h"
#include "wait_for.h"

using namespace std::chrono_literals;

namespace {

/// The station's services on one loopback port: a fixed answer per path, 404 for the rest.
class StationServer {
public:
    // One newConnection signal can stand for more than one waiting socket, hence the inner loop.
    // The socket is the context of its own connections, so they end with it, and it is deleted
    // once the connection has closed.
    StationServer() {
        QObject::connect(&tcp_, &QTcpServer::newConnection, &tcp_, [this] {
            while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // No port is given, so the system picks a free one; url() has the real port only after this
    // has succeeded.
    bool listen() { return tcp_.listen(QHostAddress::LocalHost); }
    QUrl url(const QString& path = {}) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(tcp_.serverPort()).arg(path));
    }
    // A second call for the same path replaces the answer, which is how a test changes the record
    // or the cover between two refreshes.
    void set(const QByteArray& path, const QByteArray& body) { routes_.insert(path, body); }

    /// The now-playing record.
    void onAir(const QString& title, const QString& artist) {
        set("/player/getRds", QJsonDocument(QJsonObject{{QStringLiteral("title"), title},
                                                        {QStringLiteral("author"), artist}})
                                  .toJson(QJsonDocument::Compact));
    }
    /// The music database finds one release, so its front cover becomes the track's cover.
    void coverFound(const QString& id) {
        set("/ws/2/release",
            QStringLiteral(R"({"releases":[{"id":"%1","title":"Any"}]})").arg(id).toUtf8());
    }
    // An empty release list is a valid answer that means nothing was found, unlike the 404 that an
    // unset path gets.
    void noCover() { set("/ws/2/release", R"({"releases":[]})"); }

private:
    // A request may arrive in pieces, so the bytes are gathered per socket until the blank line
    // that ends the headers. Before that nothing is answered, and the next readyRead comes back
    // here.
    void answer(QTcpSocket* socket) {
        QByteArray& head = pending_[socket];
        head += socket->readAll();
        if (!head.contains("\r\n\r\n")) {
            return;
        }
        // For "GET /covers.php?a=b HTTP/1.1" the second word is "/covers.php?a=b", and the part
        // before the question mark, "/covers.php", is the key of the route. An answer therefore
        // cannot depend on the query. The target is taken out before remove(), which ends the life
        // of the entry that head refers to.
        const QByteArray target = head.split(' ').value(1);
        pending_.remove(socket);
        const QByteArray path = target.split('?').value(0);
        const bool known = routes_.contains(path);
        const QByteArray body = known ? routes_.value(path) : QByteArray("not found");
        socket->write((known ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                      QByteArray("Content-Type: application/json\r\nContent-Length: ") +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // The socket closes after the written bytes have gone out; its disconnected signal then
        // has it deleted.
        socket->disconnectFromHost();
    }

    QTcpServer tcp_;
    QHash<QByteArray, QByteArray> routes_;
    QHash<QTcpSocket*, QByteArray> pending_;
};

// Wraps the refresh so that a caller who starts it detached can still see its end: done turns true
// after the awaited refresh has returned.
QCoro::Task<> refreshAndMark(PlayerModel& model, bool& done) {
    co_await model.refreshMetadata(QStringLiteral("test"));
    done = true;
}

/// Each app its own day: the music database's request spacing is shared by the process.
QDateTime freshStart() {
    // The counter is raised before use, so the first app starts at noon one day after the base
    // date and the second two days after. A test moves its clock by seconds and the teardown by
    // one hour, so a new app starts later than the time an earlier one reached.
    static int day = 0;
    return QDateTime(QDate(2026, 3, 1), QTime(12, 0)).addDays(++day);
}

/// The application root on a fake audio player, its services on a loopback station server, and
/// a wide now-playing panel inside it (so it finds the texts), shown.
class Screen {
public:
    // The order matters: the server listens before its address goes into the config, and its
    // default answers stand before the app is built, so the refreshes at the start find an empty
    // record and no cover.
    explicit Screen(const QString& language = QStringLiteral("en"), bool showVinyl = true) {
        listening = server.listen();
        server.set("/player/getRds", "{}");
        server.set("/covers.php", "[]");
        server.noCover();
        const QString ini = dir.filePath(QStringLiteral("preferences.ini"));
        {
            // The inner scope ends the QSettings object, which writes the file out, before the app
            // opens the same file as its preferences.
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue(QStringLiteral("languageMode"), language);
            settings.setValue(QStringLiteral("showVinyl"), showVinyl);
        }
        PlayerModel::Parts parts;
        parts.config = metadataServicesAt(server.url());
        parts.clock = &clock;
        // Ownership goes to the caller. The raw pointer kept here lets a test emit states on the
        // player, and it is null until a player has been asked for.
        parts.createPlayer = [this]() -> std::unique_ptr<AudioPlayer> {
            auto fake = std::make_unique<FakeAudioPlayer>();
            player = fake.get();
            return fake;
        };
        parts.openPreferences = [ini] { return std::make_unique<Preferences>(ini); };
        parts.historyDirectory = [history = dir.filePath(QStringLiteral("history"))] {
            return history;
        };
        parts.buildVersion = QStringLiteral("1.0.0+1");
        app = std::make_unique<KovStationApp>(std::move(parts), nullptr,
                                              [] { return QStringList{QStringLiteral("en-US")}; });
        images = new CoverImageLoader(app.get(), dir.filePath(QStringLiteral("covers")));
        panel = new NowPlayingPanel(model(), *images, links, false, app.get());
        // The panel only asks for the switch. Without this connection a click on the artwork would
        // emit the signal and leave the model's setting as it was.
        QObject::connect(panel, &NowPlayingPanel::toggleVinylRequested, panel,
                         [this] { startDetached(model().setShowVinyl(!model().showVinyl())); });
        app->resize(1100, 720);
        panel->setGeometry(0, 60, 700, 660);
        // The panel shares the window with the app's own player screen; it has to lie on top to
        // get the clicks at its position.
        panel->raise();
        app->show();
    }

    // This runs before the members are destroyed: the app goes first, then the clock moves on an
    // hour, then historyStoresClosed() is called. The temporary directory with the history
    // database is removed only after that, when dir is destroyed.
    ~Screen() {
        app.reset();
        clock.advance(1h);
        historyStoresClosed();
    }

    bool started() {
        // A failed listen() ends the check at once instead of after the ten-second wait.
        return listening && QTest::qWaitFor([this] { return model().isInitialized(); }, 10'000);
    }

    /// Both refreshes of the start have ended, so the next refresh is the only one that can
    /// look a cover up.
    bool startRefreshesEnded() const {
        // The captured log tells when a refresh has ended: each of the two reasons, "init" and
        // "immediate", needs its own end within ten seconds.
        return QTest::qWaitFor(
            [this] {
                return refreshEnded(log.lines(), QStringLiteral("init")) &&
                       refreshEnded(log.lines(), QStringLiteral("immediate"));
            },
            10'000);
    }

    PlayerModel& model() const { return app->model(); }

    /// Puts `title` by `artist` on air and runs one refresh of the model to its end.
    bool onAir(const QString& title, const QString& artist) {
        if (!startRefreshesEnded()) {
            return false;
        }
        server.onAir(title, artist);
        bool done = false;
        startDetached(refreshAndMark(model(), done));
        // A music-database lookup may wait for its turn on the clock; the poll is 10 s away.
        for (int i = 0; i < 40 && !done; ++i) {
            // Forty rounds of 200 ms move the manual clock by 8 s at most, which stays short of
            // the next poll. Each round also gives the event loop up to 250 ms of real time, so a
            // refresh that does not end is given up after about ten seconds.
            clock.advance(200ms);
            if (QTest::qWaitFor([&done] { return done; }, 250)) {
                break;
            }
        }
        // The model is expected to hold the title trimmed. An empty title can pass too, as long as
        // the refresh has ended and the model's title is empty.
        return done && model().nowPlaying().title() == title.trimmed();
    }

    // play() runs detached, and the zero wait lets pending events through before the fake player
    // reports that it is ready. The status is read right after that, so the model has to take the
    // state over at once.
    bool startPlaying() {
        startDetached(model().play());
        QTest::qWait(0);
        player->emitState(PlayerState{true, ProcessingState::ready});
        return model().status() == PlaybackStatus::playing;
    }

    void click(QWidget* widget, QPoint at) {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
    }

    MessageCapture log;  // before the model, so that it sees all the model logs
    StationServer server;
    bool listening = false;
    QTemporaryDir dir;
    // Declared before the app and so destroyed after it: the model's parts hold a plain pointer to
    // this clock.
    ManualClock clock{freshStart()};
    RecordingLinkOpener links;          // outlives the app, whose panel asks it
    FakeAudioPlayer* player = nullptr;  // owned by the model
    // Reset by hand in the destructor; images and panel are not to be used after that.
    std::unique_ptr<KovStationApp> app;
    CoverImageLoader* images = nullptr;
    NowPlayingPanel* panel = nullptr;
};

/// Right-clicks the middle of the panel's title; the menu it opens, or nullptr.
QMenu* openTitleMenu(Screen& s) {
    // The click goes to a global position, so the window must be on screen first. A menu that
    // exists but is hidden counts as none.
    QWidget* title = s.panel->titleWidget();
    if (!QTest::qWaitForWindowExposed(s.app.get()) ||
        !rightClickAt(title->mapToGlobal(title->rect().center()))) {
        return nullptr;
    }
    QMenu* menu = s.panel->findChild<QMenu*>();
    return menu != nullptr && menu->isVisible() ? menu : nullptr;
}

}  // namespace

// A _data method fills the table, and the method of the same name runs once per row and fetches
// the columns by name. Tests that need the app build a Screen of their own, so preferences, likes
// and history start fresh in a new temporary directory.
class TstNowPlayingPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void titleMenuCopiesAndSearches_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("copyText");
        QTest::addColumn<QString>("searchText");
        QTest::newRow("en") << "en"
                            << "Copy artist and title"
                            << "Search on MusicBrainz";
        QTest::newRow("pl") << "pl"
                            << "Kopiuj wykonawcę i tytuł"
                            << "Szukaj w MusicBrainz";
    }

    void titleMenuCopiesAndSearches() {
        QFETCH(QString, language);
        QFETCH(QString, copyText);
        QFETCH(QString, searchText);
        Screen s(language);
        QVERIFY(s.started());
        // Before a track is on air the station's name has nothing to look up.
        QVERIFY(openTitleMenu(s) == nullptr);

        // Quotes and Polish letters in the names test both the copied text, joined by an en dash,
        // and the escaping in the search address.
        QVERIFY(s.onAir(QStringLiteral("Żółta \"łódź\""), QStringLiteral("Łona")));
        // A guarded pointer, because the menu is deleted some time after it closes; the last line
        // waits for the pointer to turn null.
        QPointer<QMenu> menu = openTitleMenu(s);
        QVERIFY(menu);
        // Success is an empty result, so a failed comparison prints what the helper reported.
        QCOMPARE(triggerTrackMenu(menu, copyText, searchText,
                                  QStringLiteral("Łona \u2013 Żółta \"łódź\""), s.links,
                                  TrackLookup::musicBrainzSearchUrl(
                                      QStringLiteral("Łona"), QStringLiteral("Żółta \"łódź\""))),
                 QString());
        menu->close();
        QTRY_VERIFY(menu.isNull());
    }

    // Nothing has been put on air: the server's empty record leaves the station's name as the
    // title, and without a track there is nothing to like and no cover to show.
    void startState() {
        Screen s;
        QVERIFY(s.started());
        QCOMPARE(s.panel->titleText(), QStringLiteral("Radio KOV"));
        QVERIFY(!s.panel->showsSubtitle());
        QVERIFY(!s.panel->showsLikeButton());
        QVERIFY(s.panel->showsVinyl());
        QVERIFY(s.panel->vinylRecord() != nullptr);
        QVERIFY(!s.panel->vinylRecord()->isSpinning());
        QCOMPARE(s.panel->shownCoverUrl(), std::nullopt);
    }

    // A row holds a title and artist as the station sends them and what the panel must make of
    // them. The like button needs a real track: it is absent for an announcement, for an empty
    // title and for an artist that carries the station's name.
    void textsFromTheRecord_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("shownTitle");
        QTest::addColumn<QString>("subtitle");  // empty: no subtitle line
        QTest::addColumn<bool>("likeButton");
        QTest::newRow("track") << "en"
                               << "Song"
                               << "Band"
                               << "Song"
                               << "Band" << true;
        QTest::newRow("announcement: slogan") << "en"
                                              << "Radio KOV"
                                              << ""
                                              << "Radio KOV"
                                              << "In good taste" << false;
        QTest::newRow("announcement: slogan in Polish") << "pl"
                                                        << "Radio KOV"
                                                        << ""
                                                        << "Radio KOV"
                                                        << "W dobrym tonie" << false;
        QTest::newRow("empty title: the station's name") << "en"
                                                         << ""
                                                         << "Band"
                                                         << "Radio KOV"
                                                         << "Band" << false;
        // The comparison ignores case and outer spaces: "  echo ECHO " and "Echo Echo" both come
        // down to "echo echo", so the second line is dropped. It still counts as a track that can
        // be liked.
        QTest::newRow("artist equal to the title apart from case and spaces") << "en"
                                                                              << "Echo Echo"
                                                                              << "  echo ECHO "
                                                                              << "Echo Echo"
                                                                              << "" << true;
        QTest::newRow("station meta in the artist") << "en"
                                                    << "Jingle"
                                                    << "Radio KOV live"
                                                    << "Jingle"
                                                    << "Radio KOV live" << false;
        QTest::newRow("markup stays text") << "en"
                                           << "<b>Bold</b>"
                                           << "<i>x</i>"
                                           << "<b>Bold</b>"
                                           << "<i>x</i>" << true;
    }
    void textsFromTheRecord() {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, shownTitle);
        QFETCH(QString, subtitle);
        QFETCH(bool, likeButton);
        Screen s(language);
        QVERIFY(s.started());
        // onAir() succeeds only when the refresh has ended and the model holds the new title, so
        // the panel can be read below without polling.
        QVERIFY(s.onAir(title, artist));
        QCOMPARE(s.panel->titleText(), shownTitle);
        QCOMPARE(s.panel->showsSubtitle(), !subtitle.isEmpty());
        if (!subtitle.isEmpty()) {
            QCOMPARE(s.panel->subtitleText(), subtitle);
        }
        QCOMPARE(s.panel->showsLikeButton(), likeButton);
    }

    void coverOnlyForItsOwnTrack() {
        Screen s;
        QVERIFY(s.started());
        // Set before the track goes on air, because the refresh inside onAir() is what looks the
        // cover up.
        s.server.coverFound(QStringLiteral("beef-1"));
        QVERIFY(s.onAir(QStringLiteral("First"), QStringLiteral("Band")));
        // Checked first: two missing covers would also compare equal in the next lines.
        QVERIFY(s.model().coverArtUrl().has_value());
        QCOMPARE(s.panel->shownCoverUrl(), s.model().coverArtUrl());
        QCOMPARE(s.panel->vinylRecord()->coverUrl(), s.model().coverArtUrl());

        // The next track finds no cover: the first one's must not stay on the record.
        s.server.noCover();
        QVERIFY(s.onAir(QStringLiteral("Second"), QStringLiteral("Band")));
        QVERIFY(!s.model().coverMatchesTrack());
        QCOMPARE(s.panel->shownCoverUrl(), std::nullopt);
        QCOMPARE(s.panel->vinylRecord()->coverUrl(), std::nullopt);

        // An announcement carries no cover either.
        QVERIFY(s.onAir(QStringLiteral("Radio KOV"), QString()));
        QCOMPARE(s.panel->shownCoverUrl(), std::nullopt);
    }

    // Takes one record through ready, buffering, pause and play again. States are checked right
    // after the change, without waiting, while angles grow with time and are polled.
    void recordTurnsWhilePlayingOrBuffering() {
        Screen s;
        QVERIFY(s.started());
        VinylRecord* record = s.panel->vinylRecord();
        QVERIFY(record != nullptr);
        QCOMPARE(record->angle(), 0.0);
        QVERIFY(!record->isAnimating());

        QVERIFY(s.startPlaying());
        QVERIFY(record->isSpinning());
        QTRY_VERIFY(record->angle() > 0.1);

        s.player->emitState(PlayerState{true, ProcessingState::buffering});
        QCOMPARE(s.model().status(), PlaybackStatus::buffering);
        QVERIFY(record->isSpinning());
        // Taken after the switch to buffering, so that further growth shows turning in this state
        // and not a remainder from playing.
        const double buffering = record->angle();
        QTRY_VERIFY(record->angle() > buffering + 0.05);

        awaitBlocking(s.model().pause());
        QVERIFY(!record->isSpinning());
        QVERIFY(!record->isAnimating());
        const double stopped = record->angle();
        QVERIFY(stopped > 0);
        // A stopped record must stay put: a while without turning shows it.
        QTest::qWait(150);
        QCOMPARE(record->angle(), stopped);

        // Playing again continues from where it stood, not from the start.
        QVERIFY(s.startPlaying());
        // A new start from zero would fail the lower bound. The upper bound, 1.0 past the old
        // angle, fails when the record leaps ahead instead of moving on from where it stood.
        QVERIFY(record->angle() >= stopped);
        QTRY_VERIFY(record->angle() > stopped + 0.05);
        QVERIFY(record->angle() < stopped + 1.0);
    }

    // Hiding the window stops the animation although playback goes on, and showing it starts the
    // animation again, both at once. The angle may not fall back in between.
    void hiddenRecordRunsNoAnimation() {
        Screen s;
        QVERIFY(s.started());
        QVERIFY(s.startPlaying());
        VinylRecord* record = s.panel->vinylRecord();
        QVERIFY(record->isAnimating());
        s.app->hide();
        QVERIFY(!record->isAnimating());
        const double hidden = record->angle();
        s.app->show();
        QVERIFY(record->isAnimating());
        QVERIFY(record->angle() >= hidden);
    }

    void clickOnArtworkTogglesRecordAndCover() {
        Screen s;
        QVERIFY(s.started());
        QSignalSpy toggled(s.panel, &NowPlayingPanel::toggleVinylRequested);
        QWidget* artwork = s.panel->artworkArea();
        // The record's transparent corner counts as the record.
        s.click(artwork, QPoint(3, 3));
        QCOMPARE(toggled.size(), 1);
        // The switch runs detached in the model, so its end is polled. The panel has to follow
        // without a further wait and be in the middle of its fade, whose end is awaited before the
        // next click.
        QTRY_VERIFY(!s.model().showVinyl());
        QVERIFY(!s.panel->showsVinyl());
        QCOMPARE(s.panel->vinylRecord(), nullptr);
        QVERIFY(s.panel->isFading());
        QTRY_VERIFY(!s.panel->isFading());

        // Beside the cover's square nothing happens; on it, the record comes back.
        const int side = std::min(artwork->width(), artwork->height());
        // The cover is a centred square with the area's shorter side. In an area 700 wide and 600
        // high the side would be 600, the margin 50 and the point at x = 45, five pixels outside
        // the square.
        const int besideX = (artwork->width() - side) / 2 - 5;
        // The area must be at least 12 pixels wider than high, or there is no place beside the
        // cover to click.
        QVERIFY(besideX > 0);
        s.click(artwork, QPoint(besideX, artwork->height() / 2));
        QCOMPARE(toggled.size(), 1);
        s.click(artwork, artwork->rect().center());
        QCOMPARE(toggled.size(), 2);
        QTRY_VERIFY(s.model().showVinyl());
        QVERIFY(s.panel->vinylRecord() != nullptr);
    }

    // A change of state or track updates the same record widget in place, so the pointer must stay
    // the same; the fade belongs to the switch between record and cover.
    void changeInsideTheArtworkDoesNotFade() {
        Screen s;
        QVERIFY(s.started());
        VinylRecord* record = s.panel->vinylRecord();
        QVERIFY(s.startPlaying());
        QVERIFY(s.onAir(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(!s.panel->isFading());
        QCOMPARE(s.panel->vinylRecord(), record);
    }

    void likeButton_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("like");
        QTest::addColumn<QString>("unlike");
        QTest::newRow("English") << "en"
                                 << "Like song"
                                 << "Unlike song";
        QTest::newRow("Polish") << "pl"
                                << "Polub utwór"
                                << "Usuń polubienie";
    }
    void likeButton() {
        QFETCH(QString, language);
        QFETCH(QString, like);
        QFETCH(QString, unlike);
        Screen s(language);
        QVERIFY(s.started());
        QVERIFY(s.onAir(QStringLiteral("Song"), QStringLiteral("Band")));
        QAbstractButton* button = s.panel->likeButton();
        QVERIFY(s.panel->showsLikeButton());
        QVERIFY(button->isEnabled());
        QVERIFY(!button->isChecked());
        QCOMPARE(button->toolTip(), like);

        // The click goes to the model and comes back as the button's checked state and tooltip.
        // The model is polled first, then the button, since neither has to be done when click()
        // returns.
        button->click();
        QTRY_VERIFY(s.model().isCurrentTrackLiked());
        QTRY_VERIFY(button->isChecked());
        QCOMPARE(button->toolTip(), unlike);

        button->click();
        QTRY_VERIFY(!s.model().isCurrentTrackLiked());
        QTRY_VERIFY(!button->isChecked());
        QCOMPARE(button->toolTip(), like);
    }

    // "From the start" is offered while the start of the track heard is held, says how far
    // back that is when asked, and moves the sound there.
    void fromTheStart_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("English") << "en"
                                 << "From the start"
                                 << "Play this song from its start, 20s back";
        QTest::newRow("Polish") << "pl"
                                << "Od początku"
                                << "Odtwórz ten utwór od początku, 20s wstecz";
    }
    void fromTheStart() {
        QFETCH(QString, language);
        QFETCH(QString, caption);
        QFETCH(QString, tooltip);
        Screen s(language);
        QVERIFY(s.started());
        // Playback starts before the tracks change, so the start of "Second" falls within what has
        // been played and can be held.
        QVERIFY(s.startPlaying());
        QVERIFY(s.onAir(QStringLiteral("First"), QStringLiteral("Band")));
        QVERIFY(s.onAir(QStringLiteral("Second"), QStringLiteral("Band")));
        QVERIFY(s.panel->showsTrackStartButton());
        // Twenty seconds after the track went on air (the refresh's lookup moved the clock).
        const qint64 since = s.model().tracker().onAirSinceMs();
        // Tops the time up to exactly 20 s: if the refresh has already moved the clock 400 ms past
        // the track's start, 19 600 ms are added. onAir() moves it by 8 s at most, so the
        // difference stays positive.
        s.clock.advance(std::chrono::milliseconds(20'000 - (s.clock.monotonicMs() - since)));
        QAbstractButton* button = s.panel->trackStartButton();
        QCOMPARE(button->text(), caption);
        // The tooltip is requested by hand because its text names a distance that grows with time
        // and has to be right at the moment of asking.
        QHelpEvent ask(QEvent::ToolTip, QPoint(4, 4), button->mapToGlobal(QPoint(4, 4)));
        QCoreApplication::sendEvent(button, &ask);
        QCOMPARE(button->toolTip(), tooltip);
        // With the caption of either language the button has to end inside the panel and keep
        // clear of the heart.
        QVERIFY(button->geometry().right() <= s.panel->width());
        QVERIFY(!button->geometry().intersects(s.panel->likeButton()->geometry()));

        button->click();
        QTRY_VERIFY(!s.model().rewindFollowsBuffer());
        // An exact value can be expected, since the manual clock stands still while the click is
        // handled. The title stays too: twenty seconds back is the start of this same track.
        QCOMPARE(s.model().rewindDelaySeconds(), 20.0);
        QCOMPARE(s.panel->titleText(), QStringLiteral("Second"));

        // Nothing is held once the listener stops.
        awaitBlocking(s.model().pause());
        QVERIFY(!s.panel->showsTrackStartButton());
    }

    // The heart shows what the history keeps: a like the store refuses is undone, and stays
    // undone when the panel is next refreshed.
    void refusedLikeLeavesTheHeartEmpty() {
        Screen s;
        QVERIFY(s.started());
        QVERIFY(s.onAir(QStringLiteral("Song"), QStringLiteral("Band")));
        // A separate handle on the app's own database file adds a trigger that aborts inserts into
        // liked_tracks, with a message to look for in the log. The app has started by then, so the
        // table the trigger needs exists.
        RawDatabase(s.dir.filePath(QStringLiteral("history/kov_station/history.db")))
            .exec(QStringLiteral("CREATE TRIGGER refuse_like BEFORE INSERT ON liked_tracks "
                                 "BEGIN SELECT RAISE(ABORT, 'disk refused the like'); END;"));
        // A fresh capture, so the count at the end covers lines from here on and none from the
        // start.
        MessageCapture capture;
        QAbstractButton* button = s.panel->likeButton();
        button->click();
        QTRY_VERIFY(!capture.lines().filter(QStringLiteral("disk refused the like")).isEmpty());
        QVERIFY(!s.model().isCurrentTrackLiked());
        QVERIFY(!button->isChecked());
        QCOMPARE(button->toolTip(), QStringLiteral("Like song"));

        // The volume has nothing to do with likes; changing it makes the model notify, and the
        // panel takes its state from the model again.
        awaitBlocking(s.model().setVolume(0.3));
        QVERIFY(!button->isChecked());
        QCOMPARE(button->toolTip(), QStringLiteral("Like song"));
        // Exactly one line: the later refresh must not try the refused like again.
        QCOMPARE(capture.lines().filter(QStringLiteral("[history] like not saved")).size(), 1);
    }

    // The artwork is a square as wide as the panel, up to 560. A width of 300 gives a height of
    // 300 + 14 + 25 = 339, while 560 and 900 both give 599.
    void compactHeightFollowsWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("artwork");
        QTest::newRow("narrow") << 300 << 300;
        QTest::newRow("at the cap") << 560 << 560;
        QTest::newRow("wider than the cap") << 900 << 560;
    }
    void compactHeightFollowsWidth() {
        QFETCH(int, width);
        QFETCH(int, artwork);
        Screen s;
        QVERIFY(s.started());
        // Lives on the stack although the app is its parent. Declared after s, it is destroyed
        // first and leaves the parent's list of children before the app deletes them.
        NowPlayingPanel compact(s.model(), *s.images, s.links, true, s.app.get());
        QVERIFY(compact.hasHeightForWidth());
        const int height = compact.heightForWidth(width);
        // Artwork, the gap, one title line of 24 × 1.02, no subtitle at start.
        QCOMPARE(height, artwork + 14 + 25);
        compact.resize(width, height);
        compact.show();
        // At a width of 900 the artwork starts at x = 0 as well; the spare width stays to its
        // right.
        QCOMPARE(compact.artworkArea()->geometry(), QRect(0, 0, artwork, artwork));
    }

    // The diameter is 0.66 of the shorter side, 420 at most: 500 gives 330, 400 gives 264, and 900
    // would give 594 and is cut to 420.
    void recordDiameter_data() {
        QTest::addColumn<QSizeF>("room");
        QTest::addColumn<double>("diameter");
        QTest::newRow("compact square") << QSizeF(500, 500) << 330.0;
        QTest::newRow("shorter side counts") << QSizeF(800, 400) << 264.0;
        QTest::newRow("capped") << QSizeF(1000, 900) << 420.0;
    }
    void recordDiameter() {
        QFETCH(QSizeF, room);
        QFETCH(double, diameter);
        QCOMPARE(VinylRecord::diameterFor(room), diameter);
    }

    // For a half width of 100 the first groove lies at 18 and the following ones 2.1 apart, so
    // index 31 is at 18 + 31 × 2.1 = 83.1. Start and step both scale with the box.
    void grooveRadii_data() {
        QTest::addColumn<double>("half");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("radius");
        QTest::newRow("first") << 100.0 << 0 << 18.0;
        QTest::newRow("second") << 100.0 << 1 << 20.1;
        QTest::newRow("last") << 100.0 << 31 << 83.1;
        QTest::newRow("scales with the box") << 210.0 << 31 << 0.831 * 210;
    }
    void grooveRadii() {
        QFETCH(double, half);
        QFETCH(int, index);
        QFETCH(double, radius);
        const QList<double> radii = VinylGroovePainter::radii(half);
        // The count is checked before at(), which needs a valid index: 31 is the last of 32.
        QCOMPARE(radii.size(), 32);
        // Steps such as 2.1 have no exact binary value, hence a tolerance instead of equality.
        QVERIFY(std::abs(radii.at(index) - radius) < 1e-9);
        QVERIFY(radii.last() < 0.98 * half);
    }
};

// The macro supplies main() with the application object that widgets need. The moc include after
// it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TstNowPlayingPanel)
#include "tst_now_playing_panel.moc"
