/*
 * Tests the player's D-Bus media-player service from the client side: playerctl and gdbus run as
 * child processes while this process's event loop answers them. Station puts the service on a
 * harness with a fake player, for status, commands and volume; TrackStation puts it on a model fed
 * by a loopback HTTP server, for titles and covers. Both hold an Mpris, which records the calls on
 * the channel and counts raise and quit. PropertiesWatcher listens on a second connection for
 * announced changes. The service has to be registered before a client can reach it, and one
 * service at a time holds the name.
 */
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>

#include "app_harness.h"
#include "ci_skip.h"
#include "desktop/mpris_player_adaptor.h"
#include "desktop/mpris_service.h"
#include "desktop/native_channel.h"
#include "message_capture.h"
#include "model_parts.h"
#include "refresh_lines.h"
#include "station_answers.h"
#include "test_http_server.h"
#include "ui/now_playing_panel.h"

using namespace std::chrono_literals;
using namespace station;

namespace {

const QString busName = QString::fromLatin1(MprisService::serviceName);
const QString busPath = QString::fromLatin1(MprisService::objectPath);
// The path MPRIS reserves for "no track".
const QString noTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

/// What a client program did.
struct Run {
    // The defaults describe a client that never ended, so a Run returned early counts as failed.
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;

    bool ok() const { return finished && exitCode == 0; }
    // Text for QVERIFY2, so a failing test shows the client's own error output.
    QByteArray why() const {
        return (finished ? QStringLiteral("exit %1: %2").arg(exitCode).arg(err)
                         : QStringLiteral("did not finish"))
            .toUtf8();
    }
};

/// Runs a client while this process's event loop keeps answering it on the bus.
Run run(const QString& program, const QStringList& arguments) {
    // waitForFinished() would block the event loop, and the service in this same process could
    // then never answer the client. The state is polled with qWaitFor instead, which keeps events
    // running.
    QProcess process;
    process.start(program, arguments);
    Run result;
    result.finished =
        QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10'000);
    // A client that hangs is killed and reported with finished = false and exit code -1.
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A program that could not be started is NotRunning as well and gets this far. It is told
    // apart by its error, as a crash is by its exit status; both keep exit code -1, and `err` then
    // holds the reason from QProcess.
    const bool ran =
        process.error() != QProcess::FailedToStart && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = ran ? process.exitCode() : -1;
    // Trimmed because the clients end their output with a newline; the tests compare the bare
    // text.
    result.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    result.err =
        ran ? QString::fromUtf8(process.readAllStandardError()).trimmed() : process.errorString();
    return result;
}

// -p limits playerctl to this player, so others on the same session bus do not answer in its
// place. The name is the part of the bus name after org.mpris.MediaPlayer2.
Run playerctl(const QStringList& arguments) {
    return run(QStringLiteral("playerctl"),
               QStringList{QStringLiteral("-p"), QStringLiteral("kovstation")} + arguments);
}

/// Track id, title, artist and cover as playerctl shows them.
QStringList shownMetadata() {
    // Fetches all four values in one call; a missing one leaves its place between the bars empty,
    // so the positions hold. A title containing a bar would add a field.
    const Run shown =
        playerctl({QStringLiteral("metadata"), QStringLiteral("--format"),
                   QStringLiteral("{{mpris:trackid}}|{{title}}|{{artist}}|{{mpris:artUrl}}")});
    // A failed call gives a list of one entry, the reason. It cannot equal four expected fields
    // and shows up in the test's output; check the size before using an index.
    if (!shown.ok()) {
        return {QString::fromUtf8(shown.why())};
    }
    QStringList fields = shown.out.split(QLatin1Char('|'));
    // The object path comes in GVariant's text form, quoted.
    fields[0].remove(QLatin1Char('\''));
    return fields;
}

// `method` includes its interface, and the arguments are in GVariant text form. This reaches
// methods directly, with values passed on as they are.
Run gdbusCall(const QString& method, const QStringList& arguments = {}) {
    return run(QStringLiteral("gdbus"),
               QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                           QStringLiteral("--dest"), busName, QStringLiteral("--object-path"),
                           busPath, QStringLiteral("--method"), method} +
                   arguments);
}

// `method` is taken by value because the coroutine can be suspended after the caller's string is
// gone; the model is only referred to and has to outlive the task. Any other method is answered
// with an empty value.
QCoro::Task<QVariant> answer(PlayerModel& model, QString method) {
    if (method == QLatin1String("togglePlayback")) {
        co_await model.togglePlayback();
    }
    co_return QVariant();
}

/// The service on the test's session bus, with a channel answered as the application does and
/// every call, raise and quit counted.
class Mpris {
public:
    // The callbacks keep `this` and the model by reference, so an Mpris must not be moved and the
    // model has to outlive it. The channel is declared before the service that uses it and is
    // therefore destroyed after it.
    explicit Mpris(PlayerModel& model) : channel(QStringLiteral("app.kovstation.native")) {
        channel.setMethodCallHandler([this, &model](QString method, QVariant) {
            // Recorded first, because the next line moves the string away. The call counts even if
            // the model's part takes longer or fails.
            calls << method;
            return answer(model, std::move(method));
        });
        service = std::make_unique<MprisService>(
            model, channel, [this] { ++raises; }, [this] { ++quits; });
    }

    // False when the bus or the name cannot be had. It may be called again later, as the test of
    // the taken name does.
    bool registered() { return service->registerOn(QDBusConnection::sessionBus()); }

    NativeChannel channel;
    QStringList calls;
    int raises = 0;
    int quits = 0;
    std::unique_ptr<MprisService> service;
};

/// The application on a fake player, its services nowhere, and the media-player service.
struct Station {
    // The service is registered only if the harness has started; a test that must stay off the bus
    // calls h.started() instead.
    bool started() { return h.started() && mpris.registered(); }

    /// Playing, without a call on the channel.
    bool playing() { return h.startPlaying(); }

    /// Paused with "Pause keeps the last minute" on, without a call on the channel.
    bool pausedKeepingTheMinute() {
        // The setting has to be on before the pause, since it decides whether playback ends in
        // paused or stops altogether. The result is checked, as a row that never reached paused
        // would test something else.
        awaitBlocking(h.model().setPauseKeepsLastMinute(true));
        awaitBlocking(h.model().pause());
        return h.model().status() == PlaybackStatus::paused;
    }

    // Declared before mpris, which is built from its model and destroyed first.
    AppHarness h;
    Mpris mpris{h.model()};
};

/// A model whose now-playing and cover services are a loopback server: "Song" by "Band" is
/// on air and has a cover.
struct TrackStation {
    // The routes are set before the model exists, because the model runs its first refreshes by
    // itself. /covers.php offers nothing, so the cover has to come from the release "abc-1".
    TrackStation() {
        listening = server.listen();
        server.setRoute("/player/getRds",
                        json(rds(QStringLiteral("Song"), QStringLiteral("Band"))));
        server.setRoute("/ws/2/release",
                        json(release(QStringLiteral("abc-1"), QStringLiteral("Song"))));
        server.setRoute("/covers.php", json(noCovers));
        model = std::make_unique<PlayerModel>(
            testModelParts(metadataServicesAt(server.url(QString())), clock, dir.path()));
        mpris = std::make_unique<Mpris>(*model);
    }

    // The service goes before the model it refers to. The clock then moves on after the model is
    // gone but while the clock and the directory still exist, which leaving it all to the members'
    // own destruction could not do.
    ~TrackStation() {
        mpris.reset();
        model.reset();
        clock.advance(1h);
        historyStoresClosed();
    }

    /// Both refreshes of the start have ended and the track's cover is known.
    bool started() {
        // Without a listening server nothing is waited for. Otherwise the two refreshes are
        // awaited in turn, and then the cover.
        return listening && refreshed(QStringLiteral("init")) &&
               refreshed(QStringLiteral("immediate")) &&
               QTest::qWaitFor([this] { return model->coverMatchesTrack(); });
    }

    /// Waits for the refresh `trigger` to end; a cover lookup may wait for its turn on the
    /// clock, so the clock moves on a second at a time meanwhile.
    bool refreshed(const QString& trigger) {
        // Up to five rounds of 2 s real time, each followed by one second on the manual clock. The
        // whole log so far is read each time, so a test gives its own refresh a new name, such as
        // "next".
        const auto ended = [&] { return refreshEnded(log.lines(), trigger); };
        for (int step = 0; step < 5; ++step) {
            if (QTest::qWaitFor(ended, 2'000)) {
                return true;
            }
            clock.advance(1s);
        }
        return false;
    }

    // For "abc-1" this is /release/abc-1/front-500 on the loopback server.
    QUrl coverUrl(const QString& id) const {
        return server.url(QStringLiteral("/release/%1/front-500").arg(id));
    }

    // First member, so it is there before the model logs anything and is destroyed last.
    MessageCapture log;
    TestHttpServer server;
    bool listening = false;
    QTemporaryDir dir;
    // A fixed start, so that nothing depends on the time of day the test runs.
    ManualClock clock{QDateTime(QDate(2026, 6, 1), QTime(12, 0))};
    std::unique_ptr<PlayerModel> model;
    std::unique_ptr<Mpris> mpris;
};

}  // namespace

/// Records the PropertiesChanged signals of the service, as a desktop sees them.
class PropertiesWatcher : public QObject {
    Q_OBJECT
public:
    // `connected` stays false when the subscription fails, and tests check it so that silence is
    // not taken for "no changes". The SLOT text is matched at run time and has to agree with the
    // parameter types of record().
    explicit PropertiesWatcher(QDBusConnection bus) : bus_(std::move(bus)) {
        connected =
            bus_.connect(busName, busPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                         QStringLiteral("PropertiesChanged"), this,
                         SLOT(record(QString, QVariantMap, QStringList)));
    }
    ~PropertiesWatcher() override {
        // The "observer" connection stays open between tests, so the subscription has to be taken
        // back with the same arguments used to make it.
        bus_.disconnect(busName, busPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                        QStringLiteral("PropertiesChanged"), this,
                        SLOT(record(QString, QVariantMap, QStringList)));
    }

    bool connected = false;
    QStringList interfaces;
    QList<QVariantMap> changes;

public Q_SLOTS:
    // One entry goes into each list per signal, so interfaces[i] belongs to changes[i]. The third
    // argument, the names of properties announced without a value, is ignored.
    void record(const QString& interface, const QVariantMap& changed, const QStringList&) {
        interfaces << interface;
        changes << changed;
    }

private:
    QDBusConnection bus_;
};

class TstMprisService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            KOV_SKIP_OUTSIDE_CI("needs a session bus: run under scripts/headless-env.sh");
        }
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    // Two tests open this connection under the same name and get the same one, so it is closed
    // once, at the end.
    void cleanupTestCase() { QDBusConnection::disconnectFromBus(QStringLiteral("observer")); }

    // --- play/pause

    void playPauseStartsThenStopsTheModel() {
        Station s;
        QVERIFY(s.started());
        QCOMPARE(playerctl({QStringLiteral("status")}).out, QStringLiteral("Stopped"));

        const Run start = playerctl({QStringLiteral("play-pause")});
        QVERIFY2(start.ok(), start.why());
        // Polled, because the client gets its answer once the toggle is queued, which can be
        // before the model has acted.
        QTRY_COMPARE(s.h.model().status(), PlaybackStatus::connecting);
        QTRY_VERIFY(s.h.player->calls().contains(QStringLiteral("play")));
        // The fake player does not become ready by itself; the test reports it, and only then does
        // the model count as playing.
        s.h.player->emitState(PlayerState{true, ProcessingState::ready});
        QCOMPARE(s.h.model().status(), PlaybackStatus::playing);
        QCOMPARE(playerctl({QStringLiteral("status")}).out, QStringLiteral("Playing"));

        const Run stop = playerctl({QStringLiteral("play-pause")});
        QVERIFY2(stop.ok(), stop.why());
        QTRY_COMPARE(s.h.model().status(), PlaybackStatus::idle);
        QCOMPARE(playerctl({QStringLiteral("status")}).out, QStringLiteral("Stopped"));
        // Two key presses, two calls, both through the channel rather than straight to the model.
        QCOMPARE(s.mpris.calls, QStringList(2, QStringLiteral("togglePlayback")));
    }

    void commandsToggleOnlyWhenTheyChangeTheState_data() {
        // `toggles` is the number of togglePlayback calls expected. The channel carries only a
        // toggle, so the service has to compare the command with the status first: "pause" while
        // buffering sends 1, but while connecting it sends 0, since a toggle there would not be a
        // pause.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("toggles");
        const QString idle = QStringLiteral("idle");
        const QString connecting = QStringLiteral("connecting");
        const QString playing = QStringLiteral("playing");
        const QString buffering = QStringLiteral("buffering");
        const QString paused = QStringLiteral("paused");
        QTest::newRow("play when idle") << idle << QStringLiteral("play") << 1;
        QTest::newRow("play when playing") << playing << QStringLiteral("play") << 0;
        QTest::newRow("play when buffering") << buffering << QStringLiteral("play") << 0;
        QTest::newRow("pause when idle") << idle << QStringLiteral("pause") << 0;
        QTest::newRow("pause when connecting") << connecting << QStringLiteral("pause") << 0;
        QTest::newRow("pause when playing") << playing << QStringLiteral("pause") << 1;
        QTest::newRow("pause when buffering") << buffering << QStringLiteral("pause") << 1;
        QTest::newRow("stop when idle") << idle << QStringLiteral("stop") << 0;
        QTest::newRow("stop when playing") << playing << QStringLiteral("stop") << 1;
        QTest::newRow("play-pause when idle") << idle << QStringLiteral("play-pause") << 1;
        QTest::newRow("play-pause when playing") << playing << QStringLiteral("play-pause") << 1;
        // A pause that keeps the last minute: play resumes it, pause leaves it.
        QTest::newRow("play when paused") << paused << QStringLiteral("play") << 1;
        QTest::newRow("pause when paused") << paused << QStringLiteral("pause") << 0;
        QTest::newRow("stop when paused") << paused << QStringLiteral("stop") << 0;
        QTest::newRow("play-pause when paused") << paused << QStringLiteral("play-pause") << 1;
    }
    void commandsToggleOnlyWhenTheyChangeTheState() {
        QFETCH(QString, state);
        QFETCH(QString, command);
        QFETCH(int, toggles);
        Station s;
        QVERIFY(s.started());
        // This branch must not go through playing(), which would pass the state it wants to stop
        // in.
        if (state == QLatin1String("connecting")) {
            s.h.startConnecting();
            QTRY_COMPARE(s.h.model().status(), PlaybackStatus::connecting);
        } else if (state != QLatin1String("idle")) {
            QVERIFY(s.playing());
            if (state == QLatin1String("buffering")) {
                s.h.player->emitState(PlayerState{true, ProcessingState::buffering});
                QCOMPARE(s.h.model().status(), PlaybackStatus::buffering);
            } else if (state == QLatin1String("paused")) {
                QVERIFY(s.pausedKeepingTheMinute());
            }
        }

        const Run sent = playerctl({command});
        QVERIFY2(sent.ok(), sent.why());
        // The service queues the toggle before it answers; a second client's call is answered
        // after that toggle has reached the channel, so "none" is known, not waited out.
        const Run barrier = playerctl({QStringLiteral("status")});
        QVERIFY2(barrier.ok(), barrier.why());
        // QStringList(0, ...) is an empty list, so a row with 0 demands that no call of any name
        // arrived.
        QCOMPARE(s.mpris.calls, QStringList(toggles, QStringLiteral("togglePlayback")));
    }

    void statusAsTheDesktopSeesIt_data() {
        // MPRIS knows only Playing, Paused and Stopped, so the model's seven states here have to
        // fold into three.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("idle") << QStringLiteral("idle") << QStringLiteral("Stopped");
        // Nothing is heard yet, and Play would still start the stream.
        QTest::newRow("connecting") << QStringLiteral("connecting") << QStringLiteral("Stopped");
        QTest::newRow("playing") << QStringLiteral("playing") << QStringLiteral("Playing");
        QTest::newRow("buffering") << QStringLiteral("buffering") << QStringLiteral("Playing");
        // As the title bar shows it: the desktop's pause key then stops the attempts.
        QTest::newRow("reconnecting")
            << QStringLiteral("reconnecting") << QStringLiteral("Playing");
        QTest::newRow("waiting for network")
            << QStringLiteral("waitingForNetwork") << QStringLiteral("Playing");
        // The pause that keeps the last minute: Play resumes where it stopped.
        QTest::newRow("paused") << QStringLiteral("paused") << QStringLiteral("Paused");
    }
    void statusAsTheDesktopSeesIt() {
        QFETCH(QString, state);
        QFETCH(QString, expected);
        Station s;
        QVERIFY(s.started());
        if (state == QLatin1String("connecting")) {
            s.h.startConnecting();
            QTRY_COMPARE(s.h.model().status(), PlaybackStatus::connecting);
        } else if (state != QLatin1String("idle")) {
            QVERIFY(s.playing());
            if (state == QLatin1String("buffering")) {
                s.h.player->emitState(PlayerState{true, ProcessingState::buffering});
                QCOMPARE(s.h.model().status(), PlaybackStatus::buffering);
            } else if (state == QLatin1String("reconnecting")) {
                // The network is still up here, so the error leads to a new attempt; the next
                // branch goes offline first, and the same kind of error then ends in waiting for
                // the network.
                s.h.player->emitPlaybackError(QStringLiteral("connection reset"));
                QCOMPARE(s.h.model().status(), PlaybackStatus::reconnecting);
            } else if (state == QLatin1String("waitingForNetwork")) {
                s.h.network->setOnline(false);
                s.h.player->emitPlaybackError(QStringLiteral("network is unreachable"));
                QCOMPARE(s.h.model().status(), PlaybackStatus::waitingForNetwork);
            } else if (state == QLatin1String("paused")) {
                QVERIFY(s.pausedKeepingTheMinute());
            }
        }
        const Run status = playerctl({QStringLiteral("status")});
        QVERIFY2(status.ok(), status.why());
        QCOMPARE(status.out, expected);
    }

    // --- what plays

    void withoutATrackTheStationIsShown() {
        Station s;
        QVERIFY(s.started());
        // The station's name stands in for a title, while artist and cover stay empty.
        QCOMPARE(shownMetadata(),
                 (QStringList{noTrack, QStringLiteral("Radio KOV"), QString(), QString()}));
    }

    void metadataFollowsTheTrack() {
        TrackStation s;
        QVERIFY(s.started());
        QVERIFY(s.mpris->registered());
        const QStringList first = shownMetadata();
        QCOMPARE(first.size(), 4);
        // Only the prefix is fixed; what follows is up to the service, as long as it changes with
        // the track.
        QVERIFY2(first[0].startsWith(QStringLiteral("/app/kovstation/track/")),
                 qPrintable(first[0]));
        QCOMPARE(first.mid(1), (QStringList{QStringLiteral("Song"), QStringLiteral("Band"),
                                            s.coverUrl(QStringLiteral("abc-1")).toString()}));

        // The next track has no cover: the last one's must not stay.
        s.server.setRoute("/player/getRds",
                          json(rds(QStringLiteral("Other"), QStringLiteral("Group"))));
        // No release means no cover to look up. Both routes are changed before the refresh that
        // will read them.
        s.server.setRoute("/ws/2/release", json(noReleases));
        // Not awaited: the refresh may wait on the manual clock, which moves only inside
        // refreshed(), so blocking here could wait for ever.
        startDetached(s.model->refreshMetadata(QStringLiteral("next")));
        QVERIFY(s.refreshed(QStringLiteral("next")));
        QCOMPARE(s.model->nowPlaying().title(), QStringLiteral("Other"));
        const QStringList second = shownMetadata();
        QCOMPARE(second.size(), 4);
        QVERIFY2(second[0].startsWith(QStringLiteral("/app/kovstation/track/")),
                 qPrintable(second[0]));
        // Clients recognise a new track by its id, so two tracks must not share one.
        QVERIFY(second[0] != first[0]);
        QCOMPARE(second.mid(1),
                 (QStringList{QStringLiteral("Other"), QStringLiteral("Group"), QString()}));

        // The types a desktop expects: an object path and a list of artists.
        const QVariantMap metadata = MprisPlayerAdaptor::metadataFor(*s.model);
        QCOMPARE(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
                 second[0]);
        QCOMPARE(metadata.value(QStringLiteral("xesam:artist")).toStringList(),
                 QStringList{QStringLiteral("Group")});
        // The key has to be missing altogether; shownMetadata() shows a missing cover and an empty
        // one alike.
        QVERIFY(!metadata.contains(QStringLiteral("mpris:artUrl")));
    }

    // --- announced changes

    void changesAreAnnouncedOnce() {
        Station s;
        QVERIFY(s.started());
        // A connection of its own, so the signals travel over the bus as they would to another
        // program.
        QDBusConnection observer =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("observer"));
        QVERIFY(observer.isConnected());
        PropertiesWatcher watcher(observer);
        QVERIFY(watcher.connected);

        QVERIFY(s.playing());
        // A single signal for the whole start: idle and connecting both read Stopped, so only the
        // step to Playing is visible to a client.
        QTRY_COMPARE(watcher.changes.size(), 1);
        QCOMPARE(watcher.interfaces, QStringList{QStringLiteral("org.mpris.MediaPlayer2.Player")});
        QCOMPARE(watcher.changes[0].keys(), QStringList{QStringLiteral("PlaybackStatus")});
        QCOMPARE(watcher.changes[0].value(QStringLiteral("PlaybackStatus")).toString(),
                 QStringLiteral("Playing"));

        startDetached(s.h.model().setVolume(0.4));
        QTRY_COMPARE(watcher.changes.size(), 2);
        QCOMPARE(watcher.changes[1].keys(), QStringList{QStringLiteral("Volume")});
        QCOMPARE(watcher.changes[1].value(QStringLiteral("Volume")).toDouble(), 0.4);

        // A notification that changes nothing a client sees is not announced: the next
        // announcement a client gets is the next change it can see.
        startDetached(s.h.model().setVolume(0.4));
        // MPRIS has no property for muting, and the volume a client reads stays 0.4.
        startDetached(s.h.model().toggleMute());
        startDetached(s.h.model().setVolume(0.5));
        QTRY_COMPARE(watcher.changes.size(), 3);
        QCOMPARE(watcher.changes[2].keys(), QStringList{QStringLiteral("Volume")});
        // An announcement of the repeated 0.4 or of the mute would have taken this place in the
        // list, and the value would not be 0.5.
        QCOMPARE(watcher.changes[2].value(QStringLiteral("Volume")).toDouble(), 0.5);
    }

    void trackChangeIsAnnounced() {
        TrackStation s;
        QVERIFY(s.started());
        QVERIFY(s.mpris->registered());
        QDBusConnection observer =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("observer"));
        PropertiesWatcher watcher(observer);
        // Subscribed after the start has finished, so the first track's announcement is not among
        // the recorded changes.
        QVERIFY(watcher.connected);

        s.server.setRoute("/player/getRds",
                          json(rds(QStringLiteral("Other"), QStringLiteral("Group"))));
        s.server.setRoute("/ws/2/release", json(noReleases));
        startDetached(s.model->refreshMetadata(QStringLiteral("next")));
        QVERIFY(s.refreshed(QStringLiteral("next")));
        QTRY_COMPARE(watcher.changes.size(), 1);
        // Nothing more follows for the track: the next announcement is the next change.
        startDetached(s.model->setVolume(0.5));
        QTRY_COMPARE(watcher.changes.size(), 2);
        // A second announcement for the same track, say for its cover, would stand here instead of
        // the volume.
        QCOMPARE(watcher.changes[1].keys(), QStringList{QStringLiteral("Volume")});
        QCOMPARE(watcher.changes[0].keys(), QStringList{QStringLiteral("Metadata")});
        const QVariant announced = watcher.changes[0].value(QStringLiteral("Metadata"));
        // QtDBus does not unpack a map nested in a variant: it arrives as a QDBusArgument and has
        // to be cast before its keys can be read.
        QVERIFY(announced.canConvert<QDBusArgument>());
        const QVariantMap metadata = qdbus_cast<QVariantMap>(announced.value<QDBusArgument>());
        QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Other"));
        QVERIFY(!metadata.contains(QStringLiteral("mpris:artUrl")));
    }

    // --- volume

    void clientSetsTheVolume_data() {
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("value");
        QTest::addColumn<double>("expected");
        // The last two rows are out of range and have to be brought to the nearest end, 1.5 to 1.0
        // and -0.2 to 0.0, rather than refused.
        QTest::newRow("playerctl") << QStringLiteral("playerctl") << QStringLiteral("0.3") << 0.3;
        QTest::newRow("above the top") << QStringLiteral("gdbus") << QStringLiteral("1.5") << 1.0;
        QTest::newRow("below zero") << QStringLiteral("gdbus") << QStringLiteral("-0.2") << 0.0;
    }
    void clientSetsTheVolume() {
        QFETCH(QString, client);
        QFETCH(QString, value);
        QFETCH(double, expected);
        Station s;
        QVERIFY(s.started());
        QCOMPARE(playerctl({QStringLiteral("volume")}).out.toDouble(), s.h.model().volume());

        // Properties.Set takes the interface, the property and a variant. In GVariant text a
        // variant is written in angle brackets, so 1.5 becomes <1.5>, and the decimal point makes
        // it a double.
        const Run set =
            client == QLatin1String("playerctl")
                ? playerctl({QStringLiteral("volume"), value})
                : gdbusCall(QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                            {QStringLiteral("org.mpris.MediaPlayer2.Player"),
                             QStringLiteral("Volume"), QStringLiteral("<%1>").arg(value)});
        QVERIFY2(set.ok(), set.why());
        // The model may take the value after the client has had its answer, so this is polled. The
        // read that follows shows that clients see the limited value too.
        QTRY_COMPARE(s.h.model().volume(), expected);
        QCOMPARE(playerctl({QStringLiteral("volume")}).out.toDouble(), expected);
    }

    // --- the root interface

    void raiseAndQuitReachTheShell() {
        Station s;
        QVERIFY(s.started());
        const Run raised = gdbusCall(QStringLiteral("org.mpris.MediaPlayer2.Raise"));
        QVERIFY2(raised.ok(), raised.why());
        // Not polled: the callback has to have run by the time the client gets its answer.
        QCOMPARE(s.mpris.raises, 1);
        QCOMPARE(s.mpris.quits, 0);
        const Run quit = gdbusCall(QStringLiteral("org.mpris.MediaPlayer2.Quit"));
        QVERIFY2(quit.ok(), quit.why());
        QCOMPARE(s.mpris.quits, 1);
        const Run identity =
            gdbusCall(QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                      {QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Identity")});
        // gdbus prints the reply as a tuple holding one variant, hence the brackets and the
        // trailing comma.
        QCOMPARE(identity.out, QStringLiteral("(<'KOV Station'>,)"));
    }

    // --- without the bus

    void withoutABusTheProgramRunsOn() {
        Station s;
        // Only the harness is started; s.started() would put the service on the real session bus
        // first.
        QVERIFY(s.h.started());
        MessageCapture log;
        QVERIFY(!s.mpris.service->registerOn(QDBusConnection(QString())));
        const QStringList lines = log.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("[desktop] media keys unavailable: ")),
                 qPrintable(lines[0]));
        // A notification afterwards goes nowhere and breaks nothing.
        startDetached(s.h.model().setVolume(0.2));
        QCOMPARE(s.h.model().volume(), 0.2);
    }

    void aTakenNameIsLoggedAndFreedWithItsOwner() {
        // On the heap, so that the owner of the name can be destroyed in the middle of the test
        // while the second station lives on.
        auto first = std::make_unique<Station>();
        QVERIFY(first->started());
        Station second;
        QVERIFY(second.h.started());
        {
            // Covers just the failed attempt, so lines from starting the two stations are not
            // counted.
            MessageCapture log;
            QVERIFY(!second.mpris.registered());
            const QStringList lines = log.lines();
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].startsWith(QStringLiteral("[desktop] media keys unavailable: ")),
                     qPrintable(lines[0]));
        }
        // The owner still answers; once it is gone the name is free again.
        QVERIFY(first->playing());
        // The first station plays and the second is idle, so the status tells which of them
        // answers: Playing here, Stopped at the end.
        QCOMPARE(playerctl({QStringLiteral("status")}).out, QStringLiteral("Playing"));
        first.reset();
        // The same service object is used again, so a refused registration must leave it able to
        // try once more.
        QVERIFY(second.mpris.registered());
        QCOMPARE(playerctl({QStringLiteral("status")}).out, QStringLiteral("Stopped"));
    }
};

QTEST_MAIN(TstMprisService)
#include "tst_mpris_service.moc"
