/*
 * Drives a PlaybackController through a fake player, a manual clock and fake sleep and network
 * services, and checks the player calls, log lines, notifications and stored settings that come
 * out. A test builds its own Harness, often brings it to a starting status with reach(), clears
 * the records of the way there and then applies one stimulus. The controller's back-offs and ticks
 * run on the manual clock, so they fire only inside clock.advance(); tests that use TestHttpServer
 * also wait in real time for sockets. Log lines are compared as literal text, so a reworded
 * message in the controller needs the same change here.
 */
#include <malloc.h>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include "async/manual_clock.h"
#include "audio/audio_byte_stream.h"
#include "audio/time_shift_audio_source.h"
#include "fake_audio_player.h"
#include "fake_system.h"
#include "load_gate.h"
#include "loopback_config.h"
#include "message_capture.h"
#include "model_topics.h"
#include "player/listener_settings.h"
#include "player/playback_controller.h"
#include "player/sleep_timer.h"
#include "player_handlers.h"
#include "task_state.h"
#include "test_http_server.h"

using namespace std::chrono_literals;
using namespace handlers;
// QTest::addColumn and QFETCH carry values through QVariant, which needs the type registered. The
// macro specialises a template of Qt's, so it has to stay at global scope, outside the anonymous
// namespace below.
Q_DECLARE_METATYPE(PlaybackStatus)
Q_DECLARE_METATYPE(StreamQuality)

char* toString(PlaybackStatus status) {
    // QCOMPARE picks this overload to print both values when a comparison fails, so a failure
    // shows the status by name. QTest::toString returns a buffer allocated for the caller, as
    // QCOMPARE expects, since it frees the result with delete[].
    return QTest::toString(playbackStatusName(status));
}

namespace {

// Endpoint ids as the log and the preferences file spell them. With default settings the
// controller starts at mp3_128 and fails over in the order written here, going round to mp3_128
// after mp3_320; with high quality chosen mp3_320 comes first.
const QString mp3_128 = QStringLiteral("nadaje-mp3-128");
const QString aac_64 = QStringLiteral("nadaje-aac-64");
const QString mp3_192 = QStringLiteral("yrt-mp3-192");
const QString mp3_320 = QStringLiteral("yrt-mp3-320");

// The event that makes the controller show playing, whether it was idle, connecting, reconnecting
// or buffering. Both halves matter: ready with playing=false does not change the status by itself.
const PlayerState readyPlaying{true, ProcessingState::ready};
// One line of the [General] section, which the Harness adds. Without this setting every pause()
// ends in idle, so reach() can't get to paused.
const QString keepsMinute = QStringLiteral("pauseKeepsLastMinute=true\n");

// Where the settings are kept: in a normal file of the temporary folder, or at a path below a
// regular file, where a write can't succeed.
enum class Store { file, unwritable };

// An aggregate that tests fill by position, as in Harness h({{}, Store::unwritable}), so a new
// field belongs at the end with a default. One put in the middle would shift the values of
// existing tests.
struct Setup {
    // Plain key=value lines ending in a newline. When it is empty no file is written at all, so
    // the controller starts on its defaults.
    QString ini;  // text of the preferences file before the start
    Store store = Store::file;
    QUrl streams{};           // where every stream endpoint is served; nowhere when empty
    QUrl secondaryStreams{};  // where the second host's endpoint is served, when not there
};

/// Opens the download as a first read does, then stops reading, as a stopped player has.
QCoro::Task<> readOnceAndLetGo(AudioSource* source) {
    // The response is a local of the coroutine and goes when it ends; the source itself stays with
    // the controller. That is the point: its download can run on with nobody reading, which
    // pausedDownloadFromAServer() then watches through totalBytes(). The raw pointer is used
    // across a suspension, so the source must outlive the request.
    const AudioSourceResponse response = co_await source->request(std::nullopt, std::nullopt);
    response.stream->cancel();
}

// Without streams the loopback configuration stands as it is. With streams all three hosts point
// at that one server, unless secondaryStreams splits off the second: the "next refuses" row sends
// only that host to a port where nobody answers, so the endpoint after the dropped one fails while
// the operator's endpoints still play.
StationConfig configFor(const Setup& setup) {
    StationConfig config = loopbackConfig();
    if (setup.streams.isValid()) {
        config.streamHostingPrimary = setup.streams;
        config.streamHostingSecondary =
            setup.secondaryStreams.isValid() ? setup.secondaryStreams : setup.streams;
        config.operatorStreams = setup.streams;
    }
    return config;
}

/// A controller on a fake player, a manual clock and the listener's settings in a preferences
/// file of a temporary folder, started as the model starts it.
class Harness {
public:
    // The order is fixed by what each step reads: the preferences file must exist before load(),
    // the settings must be loaded before the controller starts on them, and the controller must
    // exist before ModelTopics can listen to it. What start() does is still in the fake's calls
    // and the log afterwards, which is why most tests call clean().
    explicit Harness(Setup setup = {}) {
        iniPath = dir.filePath(QStringLiteral("preferences.ini"));
        if (!setup.ini.isEmpty()) {
            // The file object ends with this block, which closes it and puts the text on disk
            // before settings->load() reads it.
            QFile file(iniPath);
            if (file.open(QIODevice::WriteOnly)) {
                file.write("[General]\n" + setup.ini.toUtf8());
            }
        }
        // A regular file where a folder must be makes every write below it fail.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        if (blocker.open(QIODevice::WriteOnly)) {
            blocker.write("not a folder");
        }
        // For the unwritable store the preferences path runs through "blocker", a file, as if it
        // were a folder. Note that stored() still looks at iniPath, so it can't tell anything
        // about that store.
        const QString prefs = setup.store == Store::unwritable
                                  ? dir.filePath(QStringLiteral("blocker/preferences.ini"))
                                  : iniPath;
        // The path is captured by value because the factory may be called after this constructor's
        // locals are gone. The date and time are constants, so nothing made from them differs
        // between two runs.
        settings = std::make_unique<ListenerSettings>([prefs] {
            return Preferences::openFile(prefs, QDateTime(QDate(2026, 12, 15), QTime(9, 30, 5)));
        });
        settings->load();
        // The raw pointer is taken before ownership moves into the controller. It is valid exactly
        // as long as the controller: after playback.reset(), as in destroyingMidFlight(), a test
        // must not touch h.player.
        auto fake = std::make_unique<FakeAudioPlayer>();
        player = fake.get();
        playback = std::make_unique<PlaybackController>(configFor(setup), clock, std::move(fake),
                                                        *settings);
        playback->start();
        // The controller gets the addresses of the two fakes, which are members of the harness and
        // so outlive it.
        playback->watchSystem(&sleep, &network);
        topics = std::make_unique<ModelTopics>(*playback);
    }

    // The listener goes before the controller it was built on, and the controller goes while the
    // clock, the settings and the log still exist. The clock moves last because a coroutine asleep
    // in a back-off is woken only by it; an hour is far beyond the longest back-off of 10 s.
    ~Harness() {
        topics.reset();
        playback.reset();
        // Wakes what still sleeps (back-offs of a destroyed controller) so that it can end.
        clock.advance(1h);
    }

    /// Forgets the start's calls, lines and notifications.
    void clean() {
        // Only the records go; status, source, timers and handlers stay as they are. It uses
        // topics, so it can't be called once a test has reset that pointer.
        player->clearCalls();
        log.clear();
        topics->clear();
    }

    /// play() with the first connection refused: a failover waits for its back-off.
    void playRefusedOnce() {
        // track() rather than finishes(), because play() does not end while the failover it
        // started is still waiting. Only the first load is refused, so afterwards the status is
        // reconnecting, one failure is counted and the next load goes through.
        player->setLoadHandler(refuseFirst(QStringLiteral("refused")));
        track(playback->play());
    }

    /// play() with the fake's default handlers, then the first ready-and-playing event.
    bool playing() {
        // play() alone gets no further than connecting: the fake's default load and play succeed
        // but report no audio. The ready-and-playing event supplies the missing step. The result
        // is false both when play() hangs and when the event does not lead to playing.
        if (!finishes(playback->play())) {
            return false;
        }
        player->emitState(readyPlaying);
        return playback->status() == PlaybackStatus::playing;
    }

    /// The value under `key` as a fresh reader of the file sees it; invalid when absent.
    QVariant stored(const QString& key) const {
        return QSettings(iniPath, QSettings::IniFormat).value(key);
    }

    // lines() matches the beginning of a line and keeps the order, for counting; logged() below
    // needs the whole line to be equal. A prefix handed to logged() would therefore be reported as
    // not logged.
    QStringList lines(const QString& prefix) const { return log.startingWith(prefix); }
    bool logged(const QString& line) const { return log.lines().contains(line); }

    // Matches the recorded text exactly. Calls recorded with an argument, such as "setVolume 0.4",
    // are not counted under "setVolume".
    qsizetype callCount(const QString& call) const { return player->calls().count(call); }

    /// A failover waits for its back-off: moving the clock on by the longest back-off loads
    /// the next endpoint.
    bool failoverWaits() {
        // This is a probe with effects: it moves the clock by 10 s, ticks and timers included, and
        // a failover that was waiting has loaded its endpoint afterwards. Tests therefore ask it
        // last. 10 s suffice because the delays run 1, 2, 5 and 10 s and then stay at 10.
        const qsizetype loads = callCount("setAudioSource");
        clock.advance(10s);
        return callCount("setAudioSource") > loads;
    }

    // The ids in the order the failover walks them; the first is where a newly chosen quality
    // begins.
    QStringList endpointIds() const {
        QStringList ids;
        for (const RadioEndpoint& endpoint : playback->failoverPolicy().endpoints()) {
            ids << endpoint.id();
        }
        return ids;
    }

    // Members are built from top to bottom and destroyed from bottom to top, so what the
    // controller refers to stands above it: clock, sleep, network and settings. Moving one of them
    // below playback would leave the controller with a dangling reference if the destructor's
    // explicit resets ever changed.
    MessageCapture log;  // first, so that it sees everything the controller logs
    QTemporaryDir dir;
    QString iniPath;
    ManualClock clock;
    FakeSystemSleep sleep;
    FakeNetworkReachability network;
    FakeAudioPlayer* player = nullptr;  // owned by the controller
    // The controller holds a reference to this object, and whilePaused() changes a setting through
    // it directly to see that the controller notices.
    std::unique_ptr<ListenerSettings> settings;
    std::unique_ptr<PlaybackController> playback;
    std::unique_ptr<ModelTopics> topics;
};

/// Brings a started controller into `status`.
bool reach(Harness& h, PlaybackStatus status) {
    // Expects a harness fresh from its constructor, thus idle. The result says whether the status
    // was really reached, so wrap the call in QVERIFY. The way there leaves calls, lines,
    // notifications and sometimes a counted failure behind; clear or remember them before checking
    // what comes next.
    switch (status) {
        case PlaybackStatus::idle:
            return true;
        case PlaybackStatus::connecting:
            return finishes(h.playback->play()) && h.playback->status() == status;
        case PlaybackStatus::playing:
            return h.playing();
        case PlaybackStatus::buffering:
            h.playing();
            h.player->emitState({true, ProcessingState::buffering});
            return h.playback->status() == status;
        case PlaybackStatus::reconnecting:
            // The failover's own connection, after its delay: no failover is waiting any more.
            h.playing();
            // One failure from playing waits 1 s, after which the next endpoint is loaded. The
            // status stays reconnecting until audio is ready, so the status alone can't tell a
            // waiting failover from a loading one; the extra setAudioSource call does. Tests that
            // need the waiting kind use refuseFirst() instead.
            h.player->emitPlaybackError(QStringLiteral("setup"));
            {
                const qsizetype loads = h.callCount("setAudioSource");
                h.clock.advance(1s);
                return h.playback->status() == status && h.callCount("setAudioSource") == loads + 1;
            }
        case PlaybackStatus::waitingForNetwork:
            h.playing();
            // Offline must come before the error. With the network still there the same error
            // would start a failover and the status would be reconnecting.
            h.network.setOnline(false);
            h.player->emitPlaybackError(QStringLiteral("network is unreachable"));
            return h.playback->status() == status;
        case PlaybackStatus::paused:
            // Only with "pause keeps the last minute" in the harness's preferences.
            return h.playing() && finishes(h.playback->pause()) && h.playback->status() == status;
    }
    // Reached only for a value that none of the cases names.
    return false;
}

}  // namespace

// QTest runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name, which then runs once per row, and the names in
// QFETCH must equal the column names. A failed QVERIFY or QCOMPARE returns from the slot, and the
// Harness destructor still cleans up.
class TestPlaybackController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // --- connecting

    void connectStopsLoadsAndPlays() {
        Harness h;
        h.clean();
        PlaybackController& m = *h.playback;
        QVERIFY(finishes(m.play()));
        // A stop comes first even though nothing has played yet: connecting is the same sequence
        // from every status.
        QCOMPARE(h.player->calls(), (QStringList{"stop", "setAudioSource", "play"}));
        // The player's own events of loading and playing come inside the calls.
        QCOMPARE(h.lines("[player] "),
                 (QStringList{
                     "[player] connect generation=1 endpoint=nadaje-mp3-128 "
                     "url=http://127.0.0.1:9/kov",
                     "[player] state playing=false processing=loading "
                     "appStatus=PlaybackStatus.connecting endpoint=nadaje-mp3-128",
                     "[player] setAudioSource ok endpoint=nadaje-mp3-128",
                     "[player] state playing=true processing=loading "
                     "appStatus=PlaybackStatus.connecting endpoint=nadaje-mp3-128",
                     "[player] play requested endpoint=nadaje-mp3-128",
                 }));
        // The fake's load and play have both succeeded, but no ready event has come, so the status
        // is still connecting. The single notification is the change from idle.
        QCOMPARE(m.status(), PlaybackStatus::connecting);
        QCOMPARE(h.topics->count(), 1);
        QPointer<TimeShiftAudioSource> first = m.timeShiftSource();
        QVERIFY(first);
        QCOMPARE(h.player->source(), static_cast<AudioSource*>(first.data()));
        QCOMPARE(first->uri(), m.currentEndpoint().url());

        // play() does not look at the status: a new connection replaces the first source.
        QVERIFY(finishes(m.play()));
        QCOMPARE(h.lines("[player] connect generation=2 ").size(), 1);
        // A QPointer turns null only when its object is destroyed, so this shows that the first
        // source was deleted and not merely replaced in the player.
        QVERIFY(!first);
        QVERIFY(m.timeShiftSource());
        QCOMPARE(h.player->source(), static_cast<AudioSource*>(m.timeShiftSource()));
    }

    void supersededAttemptLeavesTheNewerConnectionAlone_data() {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("loads");

        // The loads column counts both attempts together. Held in stop, the first attempt finds
        // itself superseded before it gets to a load, so only the second one loads: 1. Held inside
        // its load, it has already been counted when the second begins: 2.
        QTest::newRow("first held in stop") << "stop" << QString() << 1;
        QTest::newRow("first load completes late") << "load" << QString() << 2;
        QTest::newRow("first load fails late") << "load" << QStringLiteral("late refusal") << 2;
    }
    void supersededAttemptLeavesTheNewerConnectionAlone() {
        QFETCH(QString, held);
        QFETCH(QString, failure);
        QFETCH(int, loads);

        Harness h;
        h.clean();
        PlaybackController& m = *h.playback;
        // The gate holds the first call only; later calls run through. So the second play() can
        // overtake the first while that one is still suspended.
        LoadGate gate;
        if (held == QLatin1String("stop")) {
            h.player->setStopHandler(firstCallWaitsFor(gate));
        } else {
            h.player->setLoadHandler(firstCallWaitsFor(gate));
        }
        const auto first = track(m.play());
        QVERIFY(!first->done);
        QVERIFY(finishes(m.play()));
        const QPointer<TimeShiftAudioSource> second = m.timeShiftSource();
        QVERIFY(second);

        // Lets the overtaken attempt go on: in the last row its load fails with the text given, in
        // the others it just completes. Either way it must end without an error, request no play
        // and start no failover, because its generation is no longer the current one.
        gate.release(failure);
        QVERIFY(first->done);
        QVERIFY(first->error.isEmpty());
        QCOMPARE(h.callCount("setAudioSource"), loads);
        QCOMPARE(h.callCount("play"), 1);
        QCOMPARE(m.status(), PlaybackStatus::connecting);
        QVERIFY(h.lines("[player] failover after error: ").isEmpty());
        // Only the newer connection's source is in use; the stale attempt must not release it.
        QVERIFY(second);
        QCOMPARE(m.timeShiftSource(), second.data());
        QVERIFY(!second->isDisposed());
    }

    // --- player states and the failover loop

    void stateEvents_data() {
        QTest::addColumn<PlaybackStatus>("from");
        QTest::addColumn<PlayerState>("event");
        QTest::addColumn<PlaybackStatus>("to");
        QTest::addColumn<bool>("notifies");
        QTest::addColumn<QString>("failover");

        using S = PlaybackStatus;
        using P = ProcessingState;
        // An empty text in the failover column means that no failover may start. Otherwise it is
        // the reason expected in the log line.
        const QString none;
        const QString idleText = QStringLiteral("stream became idle");
        const QString endedText = QStringLiteral("stream ended");
        QTest::newRow("connecting, buffering")
            << S::connecting << PlayerState{false, P::buffering} << S::connecting << false << none;
        QTest::newRow("connecting, loading")
            << S::connecting << PlayerState{true, P::loading} << S::connecting << false << none;
        // Before audio has been ready, idle and completed are ordinary stages of loading. The same
        // two events count as a lost stream only from playing or buffering, as the rows further
        // down show.
        QTest::newRow("connecting, idle")
            << S::connecting << PlayerState{false, P::idle} << S::connecting << false << none;
        QTest::newRow("connecting, completed")
            << S::connecting << PlayerState{true, P::completed} << S::connecting << false << none;
        QTest::newRow("reconnecting, idle")
            << S::reconnecting << PlayerState{false, P::idle} << S::reconnecting << false << none;
        QTest::newRow("connecting, ready and playing")
            << S::connecting << readyPlaying << S::playing << true << none;
        QTest::newRow("reconnecting, ready and playing")
            << S::reconnecting << readyPlaying << S::playing << true << none;
        // The controller follows the player here: playing shows even though nobody called play()
        // on the controller.
        QTest::newRow("idle, ready and playing")
            << S::idle << readyPlaying << S::playing << true << none;
        QTest::newRow("playing, ready not playing")
            << S::playing << PlayerState{false, P::ready} << S::playing << false << none;
        QTest::newRow("playing, buffering")
            << S::playing << PlayerState{true, P::buffering} << S::buffering << true << none;
        QTest::newRow("playing, loading")
            << S::playing << PlayerState{true, P::loading} << S::buffering << true << none;
        QTest::newRow("buffering, ready and playing")
            << S::buffering << readyPlaying << S::playing << true << none;
        QTest::newRow("playing, idle")
            << S::playing << PlayerState{false, P::idle} << S::reconnecting << true << idleText;
        QTest::newRow("buffering, idle")
            << S::buffering << PlayerState{false, P::idle} << S::reconnecting << true << idleText;
        QTest::newRow("playing, completed") << S::playing << PlayerState{true, P::completed}
                                            << S::reconnecting << true << endedText;
        QTest::newRow("buffering, completed") << S::buffering << PlayerState{true, P::completed}
                                              << S::reconnecting << true << endedText;
        QTest::newRow("idle, idle")
            << S::idle << PlayerState{false, P::idle} << S::idle << false << none;
    }
    void stateEvents() {
        QFETCH(PlaybackStatus, from);
        QFETCH(PlayerState, event);
        QFETCH(PlaybackStatus, to);
        QFETCH(bool, notifies);
        QFETCH(QString, failover);

        Harness h;
        QVERIFY(reach(h, from));
        // Getting to reconnecting logs a failover of its own, and every way but idle makes player
        // calls. All of that goes, so that what is found below comes from the one event.
        h.log.clear();
        h.topics->clear();
        h.player->clearCalls();

        h.player->emitState(event);
        QCOMPARE(h.playback->status(), to);
        QCOMPARE(h.topics->count() > 0, notifies);
        QCOMPARE(h.lines("[player] failover after error: "),
                 failover.isEmpty() ? QStringList()
                                    : QStringList{"[player] failover after error: " + failover});
        // Even a failover makes no player call at the moment of the event, since it first waits
        // for its back-off. failoverWaits() comes last because it ends that wait.
        QVERIFY(h.player->calls().isEmpty());
        QCOMPARE(h.failoverWaits(), !failover.isEmpty());
    }

    void readyAndPlayingStoresTheEndpointAndTicks() {
        Harness h;
        h.clean();
        PlaybackController& m = *h.playback;
        QVERIFY(finishes(m.play()));
        // Connecting writes nothing; an endpoint is remembered only once it has really played. A
        // station that never answers thus can't become the one to start with next time.
        QVERIFY(!h.stored("lastEndpointId").isValid());
        h.player->emitState(readyPlaying);
        // The line is written before the event is acted on, so it still names connecting although
        // the status is playing right after.
        QVERIFY(
            h.logged("[player] state playing=true processing=ready "
                     "appStatus=PlaybackStatus.connecting endpoint=nadaje-mp3-128"));
        QCOMPARE(m.status(), PlaybackStatus::playing);
        QCOMPARE(h.stored("lastEndpointId").toString(), mp3_128);
        // The estimate is the time since the first ready event: 1 s on the clock gives 1.0. If the
        // second ready event below restarted it, the next check would read 1.0 again instead of
        // 2.0.
        h.clock.advance(1s);
        QCOMPARE(m.rewindBufferSeconds(), 1.0);
        // A later ready event keeps the start time.
        h.player->emitState(readyPlaying);
        h.clock.advance(1s);
        QCOMPARE(m.rewindBufferSeconds(), 2.0);

        // A new connection stops the tick and forgets the start.
        QVERIFY(finishes(m.play()));
        QCOMPARE(m.rewindBufferSeconds(), 0.0);
        // With no audio yet the buffer has nothing to count, so five seconds bring neither a new
        // value nor a notification.
        const int before = h.topics->count();
        h.clock.advance(5s);
        QCOMPARE(m.rewindBufferSeconds(), 0.0);
        QCOMPARE(h.topics->count(), before);
    }

    // The store's failure must not leave a half-handled event behind: playing is shown, the
    // tick and the stable-playback timer run, and the failed write is logged.
    void unwritableStoreDoesNotStopPlayingFromShowing() {
        Harness h({{}, Store::unwritable});
        h.clean();
        PlaybackController& m = *h.playback;
        QVERIFY(finishes(m.play()));
        // play() has already notified the change to connecting. Dropped here, so that the count of
        // 1 below is the change to playing alone.
        h.topics->clear();
        QVERIFY_THROWS_NO_EXCEPTION(h.player->emitState(readyPlaying));
        QCOMPARE(m.status(), PlaybackStatus::playing);
        QCOMPARE(h.topics->count(), 1);
        QCOMPARE(h.lines("[preferences] write failed key=lastEndpointId: AccessError").size(), 1);
        h.clock.advance(1s);
        QCOMPARE(m.rewindBufferSeconds(), 1.0);
    }

    void playbackEventErrors_data() {
        QTest::addColumn<PlaybackStatus>("from");
        QTest::addColumn<bool>("failsOver");

        // With nothing wanted there is nothing to recover, so an error while idle is logged and
        // the status stays.
        QTest::newRow("idle") << PlaybackStatus::idle << false;
        QTest::newRow("connecting") << PlaybackStatus::connecting << true;
        QTest::newRow("playing") << PlaybackStatus::playing << true;
        QTest::newRow("buffering") << PlaybackStatus::buffering << true;
        QTest::newRow("reconnecting") << PlaybackStatus::reconnecting << true;
    }
    void playbackEventErrors() {
        QFETCH(PlaybackStatus, from);
        QFETCH(bool, failsOver);

        Harness h;
        QVERIFY(reach(h, from));
        h.log.clear();
        h.player->emitPlaybackError(QStringLiteral("decoder gave up"));
        QVERIFY(h.logged("[player] playback event error: decoder gave up"));
        QCOMPARE(h.logged("[player] failover after error: decoder gave up"), failsOver);
        // In the reconnecting row the status is the same before and after, so only the failover
        // line and failoverWaits() show that a new failover began.
        QCOMPARE(h.playback->status(), failsOver ? PlaybackStatus::reconnecting : from);

        // A second error during the back-off is only logged.
        h.player->emitPlaybackError(QStringLiteral("again"));
        QVERIFY(h.logged("[player] playback event error: again"));
        QVERIFY(!h.logged("[player] failover after error: again"));
        QCOMPARE(h.failoverWaits(), failsOver);
    }

    void failuresBackOffAlongTheOrder() {
        Harness h;
        h.clean();
        PlaybackController& m = *h.playback;
        // Every load is refused, so play() never gets to a connection and the walk goes on for as
        // long as the clock moves.
        h.player->setLoadHandler(alwaysRefuse(QStringLiteral("refused")));
        const auto play = track(m.play());
        QVERIFY(!play->done);  // it waits for the failover it started
        QVERIFY(h.logged("[player] connect failed endpoint=nadaje-mp3-128: refused"));
        QVERIFY(h.logged("[player] failover after error: refused"));
        QVERIFY(!m.timeShiftSource());

        // The wait before a load, and the endpoint it then loads. mp3_128 has failed already: 1 s
        // later comes aac_64, 2 s after that mp3_192, then 5 s and mp3_320, then 10 s and round to
        // mp3_128. The fifth wait shows that the delay stays at 10 s and that going round does not
        // begin again at 1 s.
        const std::pair<std::chrono::milliseconds, QString> steps[] = {
            {1s, aac_64}, {2s, mp3_192}, {5s, mp3_320}, {10s, mp3_128}, {10s, aac_64}};
        for (const auto& [delay, next] : steps) {
            const qsizetype loads = h.callCount("setAudioSource");
            const QString failed = m.currentEndpoint().id();
            // One millisecond short of the delay nothing may have been loaded, and the last
            // millisecond must bring exactly one load. Both halves are needed to pin the delay
            // from below and from above.
            h.clock.advance(delay - 1ms);
            QCOMPARE(h.callCount("setAudioSource"), loads);
            QCOMPARE(m.status(), PlaybackStatus::reconnecting);
            QCOMPARE(m.currentEndpoint().id(), failed);  // the title names the failed one
            h.clock.advance(1ms);
            QCOMPARE(h.callCount("setAudioSource"), loads + 1);
            QCOMPARE(m.currentEndpoint().id(), next);
            QCOMPARE(m.status(), PlaybackStatus::reconnecting);
        }
    }

    void stablePlaybackResetsTheBackOff_data() {
        QTest::addColumn<int>("repeatAtMs");  // a second ready event; -1: none
        QTest::addColumn<int>("playedMs");
        QTest::addColumn<int>("delayMs");

        // The test begins with one refused connection, so one failure is already counted. If the
        // play that follows lasts 60 s without a break the count is forgotten and the next failure
        // waits 1 s; if not, it is the second in a row and waits 2 s.
        QTest::newRow("60 s of play") << -1 << 60'000 << 1000;
        QTest::newRow("59.999 s of play") << -1 << 59'999 << 2000;
        // A new ready event after a stall starts the minute again. At 60 s only 30 s have passed
        // since it, so the wait is still 2 s; at 90 s the full 60 s have, and it is back to 1 s.
        QTest::newRow("ready again at 30 s, 60 s of play") << 30'000 << 60'000 << 2000;
        QTest::newRow("ready again at 30 s, 90 s of play") << 30'000 << 90'000 << 1000;
    }
    void stablePlaybackResetsTheBackOff() {
        QFETCH(int, repeatAtMs);
        QFETCH(int, playedMs);
        QFETCH(int, delayMs);

        Harness h;
        h.clean();
        PlaybackController& m = *h.playback;
        h.player->setLoadHandler(refuseFirst(QStringLiteral("refused")));
        track(m.play());
        h.clock.advance(1s);
        QCOMPARE(m.currentEndpoint().id(), aac_64);
        h.player->emitState(readyPlaying);
        QCOMPARE(h.stored("lastEndpointId").toString(), aac_64);
        if (repeatAtMs >= 0) {
            // A stall and its end: the player is ready again.
            h.clock.advance(std::chrono::milliseconds(repeatAtMs));
            h.player->emitState({true, ProcessingState::buffering});
            h.player->emitState(readyPlaying);
        }
        // playedMs is the whole time since the first ready event, so the part already spent is
        // taken off: 90 000 with a repeat at 30 000 leaves 60 000. Without a repeat the -1 becomes
        // 0 and nothing is taken off.
        h.clock.advance(std::chrono::milliseconds(playedMs - std::max(repeatAtMs, 0)));

        h.player->emitPlaybackError(QStringLiteral("decoder gave up"));
        // Counted after the error, since the failure itself loads nothing. What is added from here
        // on is the failover's load.
        const qsizetype loads = h.callCount("setAudioSource");
        h.clock.advance(std::chrono::milliseconds(delayMs - 1));
        QCOMPARE(h.callCount("setAudioSource"), loads);
        h.clock.advance(1ms);
        QCOMPARE(h.callCount("setAudioSource"), loads + 1);
        QCOMPARE(m.currentEndpoint().id(), mp3_192);  // on from the one that played
    }

    void pauseDuringBackOffStaysIdle() {
        Harness h;
        h.clean();
        PlaybackController& m = *h.playback;
        h.playRefusedOnce();
        QCOMPARE(m.status(), PlaybackStatus::reconnecting);
        QVERIFY(finishes(m.pause()));
        QCOMPARE(m.status(), PlaybackStatus::idle);
        // Three times the longest back-off: had the pause left the failover waiting, it would have
        // loaded by now. The one load counted below is the refused one.
        h.clock.advance(30s);
        QCOMPARE(m.status(), PlaybackStatus::idle);
        QCOMPARE(h.callCount("setAudioSource"), 1);

        // The listener can start again; the pause ended the attempt as a connection would.
        QVERIFY(finishes(m.play()));
        // Generations: the first play() took 1, pause() took 2 to make the waiting attempt stale,
        // so this play() has 3.
        QCOMPARE(h.lines("[player] connect generation=3 ").size(), 1);
        QCOMPARE(m.status(), PlaybackStatus::connecting);
        QCOMPARE(h.callCount("setAudioSource"), 2);
    }

    void pauseReturnsToTheLiveEdge() {
        Harness h;
        PlaybackController& m = *h.playback;
        QVERIFY(h.playing());
        h.clock.advance(30s);
        // From the live edge a press goes to the oldest second held and then 15 s towards live: 30
        // s held, so 15 s behind.
        QVERIFY(finishes(m.cycleRewindDelay()));
        QCOMPARE(m.rewindDelaySeconds(), 15.0);
        const QPointer<TimeShiftAudioSource> source = m.timeShiftSource();
        h.player->clearCalls();
        h.topics->clear();

        QVERIFY(finishes(m.pause()));
        QCOMPARE(h.player->calls(), QStringList{"stop"});
        QCOMPARE(m.status(), PlaybackStatus::idle);
        // The order is part of the check: the rewind position and the buffer are already reset
        // when the status is announced, so a listener of the status sees them in their final
        // state.
        QCOMPARE(h.topics->seen, (QStringList{"rewind", "buffer", "status"}));
        QVERIFY(!source);
        QCOMPARE(m.rewindDelaySeconds(), 0.0);
        QVERIFY(m.rewindFollowsBuffer());
        QCOMPARE(m.rewindBufferSeconds(), 0.0);
        // The reset is in memory only.
        QCOMPARE(h.stored("rewindDelaySeconds").toDouble(), 15.0);
        QCOMPARE(h.stored("rewindFollowsBuffer").toString(), QStringLiteral("false"));
        // Nothing more once paused.
        h.topics->clear();
        h.clock.advance(5s);
        QCOMPARE(h.topics->seen, QStringList());
        QCOMPARE(h.player->calls(), QStringList{"stop"});
    }

    void togglePlayback_data() {
        QTest::addColumn<PlaybackStatus>("from");
        QTest::addColumn<PlaybackStatus>("to");

        // In the rows from idle and connecting a toggle connects; in all the others it pauses.
        // Connecting and reconnecting differ on purpose: a first connection is tried again, a walk
        // along the mirrors is ended.
        QTest::newRow("idle plays") << PlaybackStatus::idle << PlaybackStatus::connecting;
        QTest::newRow("connecting plays anew")
            << PlaybackStatus::connecting << PlaybackStatus::connecting;
        // The listener can always stop a failover that walks the mirrors.
        QTest::newRow("reconnecting pauses")
            << PlaybackStatus::reconnecting << PlaybackStatus::idle;
        QTest::newRow("playing pauses") << PlaybackStatus::playing << PlaybackStatus::idle;
        QTest::newRow("buffering pauses") << PlaybackStatus::buffering << PlaybackStatus::idle;
        QTest::newRow("waiting for network pauses")
            << PlaybackStatus::waitingForNetwork << PlaybackStatus::idle;
    }
    void togglePlayback() {
        QFETCH(PlaybackStatus, from);
        QFETCH(PlaybackStatus, to);

        Harness h;
        QVERIFY(reach(h, from));
        // Read after reach(), which has used up some generations itself. Play and pause both take
        // exactly one.
        const qint64 generation = h.playback->connectGeneration();
        QVERIFY(finishes(h.playback->togglePlayback()));
        QCOMPARE(h.playback->status(), to);
        // A pause ends the attempt in flight as a new connection would.
        QCOMPARE(h.playback->connectGeneration(), generation + 1);
    }

    // The listener's own stop is never a dropped stream, whatever the moment and the gap.
    void pauseIsNeverAFailure_data() {
        QTest::addColumn<PlaybackStatus>("from");
        QTest::addColumn<int>("gapMs");  // from the pause to the next play

        QTest::newRow("playing, again after 0.1 s") << PlaybackStatus::playing << 100;
        QTest::newRow("playing, again after 0.5 s") << PlaybackStatus::playing << 500;
        QTest::newRow("playing, again after 2 s") << PlaybackStatus::playing << 2000;
        QTest::newRow("buffering, again after 0.5 s") << PlaybackStatus::buffering << 500;
        QTest::newRow("connecting, again after 0.1 s") << PlaybackStatus::connecting << 100;
        QTest::newRow("reconnecting, again after 0.5 s") << PlaybackStatus::reconnecting << 500;
    }
    void pauseIsNeverAFailure() {
        QFETCH(PlaybackStatus, from);
        QFETCH(int, gapMs);

        // A known last endpoint to start from, so that the comparisons with it after the cycles
        // also hold for the file.
        Harness h({"lastEndpointId=nadaje-mp3-128\n"});
        h.clean();
        PlaybackController& m = *h.playback;
        LoadGate gate;
        // These two statuses are built here and not with reach(), which would give a load that has
        // completed and a failover whose wait is over. The pause has to meet them while something
        // is still pending.
        if (from == PlaybackStatus::connecting) {
            h.player->setLoadHandler(firstCallWaitsFor(gate));  // the load is still pending
            track(m.play());
        } else if (from == PlaybackStatus::reconnecting) {
            h.player->setLoadHandler(refuseFirst(QStringLiteral("refused")));  // in the back-off
            track(m.play());
        } else {
            QVERIFY(reach(h, from));
        }
        QCOMPARE(m.status(), from);
        // In the back-off the current endpoint is still the one that failed, so after the pause
        // the listener is expected to get mp3_128 back and not the next in the order.
        const QString endpoint = m.currentEndpoint().id();
        const qsizetype failoversBefore = h.lines("[player] failover after error: ").size();

        // The first pause meets the status of the row; the second meets ordinary playing, after a
        // pause and a play have already been gone through.
        for (int cycle = 0; cycle < 2; ++cycle) {
            QVERIFY(finishes(m.pause()));
            QCOMPARE(m.status(), PlaybackStatus::idle);
            gate.release();  // a pending load now ends: it must not count as a failure
            h.clock.advance(std::chrono::milliseconds(gapMs));
            QVERIFY(finishes(m.play()));
            h.player->bufferAudio();
            QCOMPARE(m.status(), PlaybackStatus::playing);
            // Whatever waited for a back-off has woken by now.
            h.clock.advance(11s);
            QCOMPARE(m.status(), PlaybackStatus::playing);
            QCOMPARE(m.currentEndpoint().id(), endpoint);
        }
        QCOMPARE(h.lines("[player] failover after error: ").size(), failoversBefore);
        QCOMPARE(h.stored("lastEndpointId").toString(), endpoint);
        QCOMPARE(m.timeShiftSource()->uri(), m.currentEndpoint().url());
        // For reconnecting the refusal before the first pause has been counted, and the 11 s of
        // play in a cycle are too short for the 60 s that would forget it. In the other rows
        // nothing has failed, so the count must be 0.
        if (from != PlaybackStatus::reconnecting) {
            QCOMPARE(m.failoverPolicy().consecutiveFailures(), 0);
        }
        QVERIFY(!h.failoverWaits());
    }

    // --- a pause that keeps the last minute

    void whichPauseKeepsTheMinute_data() {
        QTest::addColumn<bool>("setting");
        QTest::addColumn<PlaybackStatus>("from");
        QTest::addColumn<PlaybackStatus>("to");

        using S = PlaybackStatus;
        // Keeping the minute takes both the setting and sound that was playing or buffering. If
        // either is missing, the pause drops the source and ends in idle.
        QTest::newRow("off, playing") << false << S::playing << S::idle;
        QTest::newRow("off, buffering") << false << S::buffering << S::idle;
        QTest::newRow("on, playing") << true << S::playing << S::paused;
        QTest::newRow("on, buffering") << true << S::buffering << S::paused;
        // Nothing plays from a download that goes on: the pause is the listener's stop.
        QTest::newRow("on, connecting") << true << S::connecting << S::idle;
        QTest::newRow("on, reconnecting") << true << S::reconnecting << S::idle;
        QTest::newRow("on, waiting for network") << true << S::waitingForNetwork << S::idle;
        // A second pause changes nothing.
        QTest::newRow("on, paused") << true << S::paused << S::paused;
    }
    void whichPauseKeepsTheMinute() {
        QFETCH(bool, setting);
        QFETCH(PlaybackStatus, from);
        QFETCH(PlaybackStatus, to);

        Harness h({setting ? keepsMinute : QString()});
        PlaybackController& m = *h.playback;
        QVERIFY(reach(h, from));
        const QPointer<TimeShiftAudioSource> source = m.timeShiftSource();
        // Source, generation and failovers are remembered and not cleared, because reach() has
        // left different amounts of each, depending on the row.
        const qint64 generation = m.connectGeneration();
        const qsizetype failovers = h.lines("[player] failover after error: ").size();
        QVERIFY(finishes(m.pause()));
        QCOMPARE(m.status(), to);
        QVERIFY(!wantsSound(m.status()));
        const bool keeps = to == PlaybackStatus::paused;
        // Paused keeps the very same source object, undisposed, since it holds the minute to come
        // back to. Idle has none.
        QCOMPARE(m.timeShiftSource() != nullptr, keeps);
        if (keeps) {
            QCOMPARE(m.timeShiftSource(), source.data());
            QVERIFY(!source->isDisposed());
        }
        // Either pause ends what was under way, as a connection would.
        QCOMPARE(m.connectGeneration(), from == to ? generation : generation + 1);
        QVERIFY(!h.failoverWaits());
        QCOMPARE(h.lines("[player] failover after error: ").size(), failovers);
    }

    // Paused, the sound stops and the paused moment falls behind live; play reads the kept
    // source from there, or from the oldest second held once it is a minute behind.
    void playResumesAtThePausedMoment_data() {
        QTest::addColumn<int>("playedSeconds");
        QTest::addColumn<int>("dialPresses");  // before the pause
        QTest::addColumn<int>("pausedMs");
        QTest::addColumn<double>("resumedDelay");

        // The expected delay is how far behind live the sound was plus the length of the pause, at
        // most 60 s. One press after 40 s of play gives 40 - 15 = 25 behind; a pause of 20 s makes
        // that 45, and one of 50 s would make it 75, which is cut to 60.
        QTest::newRow("live edge, paused 10 s") << 30 << 0 << 10'000 << 10.0;
        QTest::newRow("live edge, paused 2.5 s") << 30 << 0 << 2'500 << 2.5;
        QTest::newRow("25 s behind, paused 20 s") << 40 << 1 << 20'000 << 45.0;
        QTest::newRow("live edge, paused 61 s: the oldest second") << 30 << 0 << 61'000 << 60.0;
        QTest::newRow("25 s behind, paused 50 s: the oldest second") << 40 << 1 << 50'000 << 60.0;
    }
    void playResumesAtThePausedMoment() {
        QFETCH(int, playedSeconds);
        QFETCH(int, dialPresses);
        QFETCH(int, pausedMs);
        QFETCH(double, resumedDelay);

        Harness h({keepsMinute});
        PlaybackController& m = *h.playback;
        QVERIFY(h.playing());
        h.clock.advance(std::chrono::seconds(playedSeconds));
        for (int press = 0; press < dialPresses; ++press) {
            QVERIFY(finishes(m.cycleRewindDelay()));
            h.player->bufferAudio();
        }
        // At the live edge the position is not a number of seconds but the following itself, so it
        // is taken as 0 here.
        const double behind = m.rewindFollowsBuffer() ? 0.0 : m.rewindDelaySeconds();
        const QPointer<TimeShiftAudioSource> source = m.timeShiftSource();
        h.clean();

        QVERIFY(finishes(m.pause()));
        QCOMPARE(h.player->calls(), QStringList{"stop"});
        QCOMPARE(m.status(), PlaybackStatus::paused);
        QCOMPARE(h.topics->count("status"), 1);
        QVERIFY(source && !source->isDisposed());
        // Pausing at the live edge ends the following although the delay still reads 0.0. The
        // position is now a fixed moment that falls behind as the download goes on.
        QVERIFY(!m.rewindFollowsBuffer());
        QCOMPARE(m.rewindDelaySeconds(), behind);
        QCOMPARE(h.lines("[player] paused "),
                 QStringList{QStringLiteral("[player] paused keeping the download "
                                            "endpoint=nadaje-mp3-128 delay=%1s")
                                 .arg(behind, 0, 'f', 1)});

        // A second at a time the delay grows with the pause, up to the minute held; the
        // buffer estimate runs on with the download.
        h.topics->clear();
        h.clock.advance(std::chrono::milliseconds(pausedMs));
        // While paused the delay shown moves in whole seconds, but the resume uses the exact time.
        // For a pause of 2500 ms the delay reads 2.0 after two notifications, and the source is
        // then read from 2.5 s behind.
        const double wholeSeconds = std::floor(pausedMs / 1000.0);
        QCOMPARE(m.rewindDelaySeconds(), std::min(60.0, behind + wholeSeconds));
        // One notification for each second that changed the delay. From 25 s behind, a pause of 50
        // s gives 35 of them, since the delay stands still once it has reached 60.
        QCOMPARE(h.topics->count("rewind"), qsizetype(std::min(wholeSeconds, 60.0 - behind)));
        QCOMPARE(m.rewindBufferSeconds(), std::min(60.0, playedSeconds + wholeSeconds));
        QCOMPARE(h.topics->count("status"), 0);
        QCOMPARE(h.player->calls(), QStringList{"stop"});

        // The transport key, the tray and the media key toggle: paused, that is play.
        h.clean();
        QVERIFY(finishes(m.togglePlayback()));
        // No "stop" comes first, unlike for a connection: the player was stopped by the pause, and
        // the kept source is loaded again from its new offset.
        QCOMPARE(h.player->calls(), (QStringList{"setAudioSource", "play"}));
        QCOMPARE(m.timeShiftSource(), source.data());
        // At 128 kbit/s a second is 16000 bytes, so 45 s behind live is an offset of 720000 bytes
        // and 2.5 s one of 40000.
        QCOMPARE(source->rewindOffsetBytes(), qint64(std::llround(16000 * resumedDelay)));
        QCOMPARE(m.rewindDelaySeconds(), resumedDelay);
        QVERIFY(!m.rewindFollowsBuffer());
        // Buffering and not connecting, because the data is already held and only the player has
        // to fill up.
        QCOMPARE(m.status(), PlaybackStatus::buffering);
        h.player->bufferAudio();
        QCOMPARE(m.status(), PlaybackStatus::playing);
        QCOMPARE(h.lines("[player] resume "),
                 QStringList{QStringLiteral("[player] resume generation=%1 "
                                            "endpoint=nadaje-mp3-128 delay=%2s")
                                 .arg(m.connectGeneration())
                                 .arg(resumedDelay, 0, 'f', 1)});
        // The dial says where the sound is, as after a press.
        QCOMPARE(h.stored("rewindDelaySeconds").toDouble(), resumedDelay);
        QCOMPARE(h.stored("rewindFollowsBuffer").toString(), QStringLiteral("false"));
        QVERIFY(h.lines("[player] connect generation=").isEmpty());
        QVERIFY(h.lines("[player] failover after error: ").isEmpty());
        // Playing again, the delay stays put.
        h.topics->clear();
        h.clock.advance(5s);
        QCOMPARE(m.rewindDelaySeconds(), resumedDelay);
        QCOMPARE(h.topics->count("rewind"), 0);
    }

    // A resume whose load fails is a playback failure; one that a second pause cancels is not.
    void resumeThatDoesNotLoad_data() {
        QTest::addColumn<QString>("course");
        QTest::newRow("the load is refused") << "refused";
        QTest::newRow("paused again while it loads") << "paused again";
    }
    void resumeThatDoesNotLoad() {
        QFETCH(QString, course);

        Harness h({keepsMinute});
        PlaybackController& m = *h.playback;
        QVERIFY(reach(h, PlaybackStatus::paused));
        // Five seconds on the paused clock give the resume a delay of 5 s, which the second course
        // checks to the byte.
        h.clock.advance(5s);
        const QPointer<TimeShiftAudioSource> source = m.timeShiftSource();
        h.clean();
        LoadGate gate;
        if (course == QLatin1String("refused")) {
            h.player->setLoadHandler(refuseFirst(QStringLiteral("refused")));
            // The resume itself fails, and this is treated like any lost playback: the kept source
            // is given up and the failover waits its first 1 s. The two loads counted below are
            // the refused resume and the failover's own.
            track(m.play());
            QVERIFY(h.logged("[player] resume failed endpoint=nadaje-mp3-128: refused"));
            QVERIFY(h.logged("[player] failover after error: refused"));
            QCOMPARE(m.status(), PlaybackStatus::reconnecting);
            h.clock.advance(1s);
            QCOMPARE(m.currentEndpoint().id(), aac_64);
            QCOMPARE(h.callCount("setAudioSource"), 2);
            // The source is deleted through the event loop, so the pointer turns null only after
            // events have run. QTRY_VERIFY runs them while it waits.
            QTRY_VERIFY(!source);
            return;
        }
        h.player->setLoadHandler(firstCallWaitsFor(gate));
        const auto resume = track(m.play());
        QCOMPARE(m.status(), PlaybackStatus::buffering);
        // The resume's load is still held at the gate when this pause comes. It must go back to
        // paused and keep the source, though the status just before was buffering and a load was
        // open.
        QVERIFY(finishes(m.pause()));
        QCOMPARE(m.status(), PlaybackStatus::paused);
        gate.release();
        QVERIFY(resume->done);
        // The cancelled load shows up once in the log, but it was the listener's doing, so no
        // failover follows from it.
        QCOMPARE(h.lines("[player] resume failed endpoint=nadaje-mp3-128: load cancelled").size(),
                 1);
        QVERIFY(h.lines("[player] failover after error: ").isEmpty());
        QCOMPARE(m.status(), PlaybackStatus::paused);
        QCOMPARE(m.timeShiftSource(), source.data());
        // Nothing played meanwhile: the paused moment is where it was.
        QCOMPARE(m.rewindDelaySeconds(), 5.0);
        // No time passed on the clock between the two pauses, so the delay is still 5 s. Two more
        // seconds make 7, which is 112000 bytes.
        h.clock.advance(2s);
        QVERIFY(finishes(m.play()));
        QCOMPARE(source->rewindOffsetBytes(), qint64(16000 * 7));
        h.player->bufferAudio();
        QCOMPARE(m.status(), PlaybackStatus::playing);
        QVERIFY(!h.failoverWaits());
    }

    // A listener who paused for the night does not download all night.
    void tenMinutesPausedStopTheDownload() {
        Harness h({keepsMinute});
        PlaybackController& m = *h.playback;
        QVERIFY(h.playing());
        h.clock.advance(30s);
        const QPointer<TimeShiftAudioSource> source = m.timeShiftSource();
        QVERIFY(finishes(m.pause()));
        // From the live edge 61 s are enough to reach the 60 s limit of the delay, so the ticks
        // after this have nothing left to change.
        h.clock.advance(61s);
        QCOMPARE(m.rewindDelaySeconds(), 60.0);
        h.clean();

        // At the oldest second nothing moves any more: no notification a second.
        h.clock.advance(PlaybackController::pauseDownloadLimit - 61s - 1ms);
        QCOMPARE(h.topics->seen, QStringList());
        QCOMPARE(m.status(), PlaybackStatus::paused);
        QVERIFY(source && !source->isDisposed());

        h.clock.advance(1ms);
        QCOMPARE(m.status(), PlaybackStatus::idle);
        QVERIFY(!m.timeShiftSource());
        // The controller lets go of the source at once, but the object itself is deleted in the
        // event loop.
        QTRY_VERIFY(!source);
        QCOMPARE(h.topics->seen, (QStringList{"rewind", "buffer", "status"}));
        QVERIFY(m.rewindFollowsBuffer());
        QCOMPARE(m.rewindDelaySeconds(), 0.0);
        QCOMPARE(m.rewindBufferSeconds(), 0.0);
        QCOMPARE(h.lines("[player] "),
                 QStringList{"[player] paused for 10 min; download stopped, the next play "
                             "connects live endpoint=nadaje-mp3-128"});
        // Nothing plays by itself.
        h.clock.advance(1h);
        // Not even a stop: the player had been stopped by the pause already, so ending the
        // download concerns the source alone.
        QCOMPARE(h.player->calls(), QStringList());
        QCOMPARE(m.status(), PlaybackStatus::idle);

        QVERIFY(finishes(m.play()));
        // The kept minute is gone, so this is a full connection with its stop, at the live edge,
        // and no longer a resume.
        QCOMPARE(h.player->calls(), (QStringList{"stop", "setAudioSource", "play"}));
        QCOMPARE(h.lines("[player] connect generation=").size(), 1);
        QCOMPARE(m.status(), PlaybackStatus::connecting);
        QVERIFY(m.rewindFollowsBuffer());
        QVERIFY(m.timeShiftSource() != nullptr);
    }

    // While paused nothing starts the sound by itself; what would make the kept minute
    // useless drops it, and a dial press moves the paused moment.
    void whilePaused_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("line");
        QTest::addColumn<PlaybackStatus>("status");
        QTest::addColumn<double>("resumedDelay");  // -1: the next play connects live
        QTest::addColumn<QString>("endpoint");     // what the next play plays

        using S = PlaybackStatus;
        // The rows with -1 drop the download, because the kept minute would be of no use after the
        // event. The others keep it. The player makes no sound in any of them until play() is
        // called.
        QTest::newRow("system sleeps and wakes")
            << "sleep"
            << "[player] system going to sleep; paused download stopped endpoint=nadaje-mp3-128"
            << S::idle << -1.0 << mp3_128;
        QTest::newRow("quality changes")
            << "quality"
            << "[player] quality changed while paused; paused download stopped "
               "endpoint=nadaje-mp3-128"
            << S::idle << -1.0 << mp3_320;
        // The setting is changed in ListenerSettings and not through the controller, so this row
        // also shows that the controller follows changes made there.
        QTest::newRow("setting turned off")
            << "setting off"
            << "[player] pause keeps the last minute turned off; paused download stopped "
               "endpoint=nadaje-mp3-128"
            << S::idle << -1.0 << mp3_128;
        // 35 s behind, 15 s towards live, then 5 s more paused.
        QTest::newRow("dial press")
            << "dial"
            << "[player] paused delay moved to 20.0s" << S::paused << 25.0 << mp3_128;
        QTest::newRow("dial set to the live edge")
            << "live"
            << "[player] paused delay moved to 0.0s" << S::paused << 5.0 << mp3_128;
        // The player is stopped while paused, so an error from it says nothing about the download.
        // It is logged and the paused moment goes on falling behind: 35 s plus 5 s is 40.
        QTest::newRow("a stray player error")
            << "error"
            << "[player] playback event error: decoder gave up" << S::paused << 40.0 << mp3_128;
        QTest::newRow("network lost and back")
            << "network"
            << "[player] network reachable" << S::paused << 40.0 << mp3_128;
    }
    void whilePaused() {
        QFETCH(QString, event);
        QFETCH(QString, line);
        QFETCH(PlaybackStatus, status);
        QFETCH(double, resumedDelay);
        QFETCH(QString, endpoint);

        Harness h({keepsMinute});
        PlaybackController& m = *h.playback;
        QVERIFY(h.playing());
        h.clock.advance(40s);
        // 40 s are held, and a press from the live edge goes 15 s on from the oldest: 40 - 15 =
        // 25. The 10 s of pause below make it 35.
        QVERIFY(finishes(m.cycleRewindDelay()));  // 25 s behind
        h.player->bufferAudio();
        QVERIFY(finishes(m.pause()));
        h.clock.advance(10s);
        QCOMPARE(m.rewindDelaySeconds(), 35.0);
        const QPointer<TimeShiftAudioSource> source = m.timeShiftSource();
        h.clean();

        if (event == QLatin1String("sleep")) {
            h.sleep.sleep();
            // Longer than the limit of a kept pause. The download has already been stopped by the
            // sleep, so nothing more happens during that hour and the wake finds nothing to
            // resume.
            h.clock.advance(1h);
            h.sleep.wake();
            QVERIFY(h.logged("[player] system woke up; nothing to resume"));
        } else if (event == QLatin1String("quality")) {
            QVERIFY(finishes(m.setQuality(StreamQuality::high)));
        } else if (event == QLatin1String("setting off")) {
            h.settings->setPauseKeepsLastMinute(false);
        } else if (event == QLatin1String("dial")) {
            QVERIFY(finishes(m.cycleRewindDelay()));
        } else if (event == QLatin1String("live")) {
            QVERIFY(finishes(m.setRewindDelaySeconds(0, true)));
        } else if (event == QLatin1String("error")) {
            h.player->emitPlaybackError(QStringLiteral("decoder gave up"));
        } else {
            // Losing the network does not turn paused into waiting for network, and its return
            // connects nothing, because no sound is wanted.
            h.network.setOnline(false);
            h.network.setOnline(true);
        }
        // On a failure the controller's own lines are printed, which shows what was logged in
        // place of the line expected.
        QVERIFY2(h.logged(line), qPrintable(h.lines("[player] ").join('\n')));
        QCOMPARE(m.status(), status);
        const bool keeps = status == PlaybackStatus::paused;
        QCOMPARE(m.timeShiftSource() != nullptr, keeps);
        if (!keeps) {
            QTRY_VERIFY(!source);
            QVERIFY(m.rewindFollowsBuffer());
        }
        // Time for anything that was wrongly started to show itself. For the rows that keep the
        // minute these 5 s are also part of the expected delay.
        h.clock.advance(5s);
        // No sound started, no connection, no failover.
        QCOMPARE(h.callCount("setAudioSource"), 0);
        QCOMPARE(h.callCount("play"), 0);
        QVERIFY(h.lines("[player] connect generation=").isEmpty());
        QVERIFY(h.lines("[player] failover after error: ").isEmpty());
        QCOMPARE(m.status(), status);

        h.clean();
        QVERIFY(finishes(m.play()));
        QCOMPARE(m.currentEndpoint().id(), endpoint);
        if (resumedDelay < 0) {
            QCOMPARE(h.player->calls(), (QStringList{"stop", "setAudioSource", "play"}));
            QCOMPARE(h.lines("[player] connect generation=").size(), 1);
            QVERIFY(m.rewindFollowsBuffer());
        } else {
            QCOMPARE(h.player->calls(), (QStringList{"setAudioSource", "play"}));
            QCOMPARE(m.timeShiftSource(), source.data());
            QCOMPARE(m.rewindDelaySeconds(), resumedDelay);
            QCOMPARE(source->rewindOffsetBytes(), qint64(std::llround(16000 * resumedDelay)));
        }
        h.player->bufferAudio();
        QCOMPARE(m.status(), PlaybackStatus::playing);
    }

    // The download goes on while paused: a burst on connect counts in the paused delay, its
    // end drops the kept minute, and the minute stays within the buffer's byte cap.
    void pausedDownloadFromAServer_data() {
        QTest::addColumn<QString>("course");
        QTest::newRow("the mount closes") << "closes";
        QTest::newRow("the server sends more than the cap") << "floods";
    }
    void pausedDownloadFromAServer() {
        QFETCH(QString, course);

        // 128 kbit/s in bytes: 16000 a second, the rate at which the station sends and by which
        // the controller turns bytes into seconds.
        constexpr qint64 rate = 128'000 / 8;
        // Sent at once on connecting. For "closes" it is 32000 bytes, two seconds of audio; for
        // "floods" it is 2 MiB more than the buffer may hold, so the oldest bytes have to be
        // thrown away while paused.
        const qint64 burst = course == QLatin1String("floods")
                                 ? TimeShiftAudioSource::maxBufferedBytes + 2 * 1024 * 1024
                                 : 2 * rate;
        TestHttpServer server;
        TestHttpServer::Route route = TestHttpServer::Route::paced(rate, burst);
        if (course == QLatin1String("closes")) {
            // The connection breaks at 48000 bytes, one second's worth after the burst. The pause
            // has to happen in between.
            route.withFault(TestHttpServer::Fault::Close, burst + rate);
        }
        server.setRoute("/kov", route);
        QVERIFY(server.listen());
        Harness h(
            {keepsMinute, Store::file, server.url(QStringLiteral("/")).adjusted(QUrl::RemovePath)});
        PlaybackController& m = *h.playback;
        // The fake reads nothing after the first request, so whatever arrives stays ahead of the
        // sound and only the source's own buffer has to deal with it.
        h.player->setLoadHandler([](AudioSource* source) { return readOnceAndLetGo(source); });
        const auto play = track(m.play());
        // Real sockets need the event loop, so the test waits for play() in real time instead of
        // expecting it to end within the call.
        QVERIFY(QTest::qWaitFor([&] { return play->done; }, 5000));
        h.player->bufferAudio();
        QCOMPARE(m.status(), PlaybackStatus::playing);
        const QPointer<TimeShiftAudioSource> source = m.timeShiftSource();
        QVERIFY(QTest::qWaitFor([&] { return source->totalBytes() >= 2 * rate; }, 5000));

        // Nothing has played on the manual clock: all that arrived is ahead of the sound.
        const auto arrived = [&] {
            // Seconds of audio that have arrived since the connection began, at most the 60 s
            // window. baseOffset() is optional and is read without a check, so this may be called
            // only after data has come, which the wait above makes sure of.
            return std::min(60.0, double(source->totalBytes() - *source->baseOffset()) / rate);
        };
        const double arrivedBefore = arrived();
        QVERIFY(finishes(m.pause()));
        QCOMPARE(m.status(), PlaybackStatus::paused);
        // Data keeps arriving while pause() runs, so the delay can't be compared with one number.
        // It has to lie between what had arrived just before and what has arrived by now; 0.01 s
        // takes up rounding.
        QVERIFY2(m.rewindDelaySeconds() >= arrivedBefore - 0.01 &&
                     m.rewindDelaySeconds() <= arrived() + 0.01,
                 qPrintable(QString::number(m.rewindDelaySeconds())));

        if (course == QLatin1String("floods")) {
            QVERIFY(QTest::qWaitFor(
                [&] {
                    // One second's worth beyond the cap, so that the buffer must have dropped
                    // bytes by the time it is measured.
                    return source->totalBytes() > TimeShiftAudioSource::maxBufferedBytes + rate;
                },
                20'000));
            const qint64 held = source->totalBytes() - source->bufferStart();
            QVERIFY2(held <= TimeShiftAudioSource::maxBufferedBytes,
                     qPrintable(QString::number(held)));
            // Memory may lie above the bytes held, as the store needn't match them exactly, but by
            // a quarter of the cap at most.
            QVERIFY2(source->heldMemoryBytes() <= TimeShiftAudioSource::maxBufferedBytes * 5 / 4,
                     qPrintable(QString::number(source->heldMemoryBytes())));
            QCOMPARE(m.status(), PlaybackStatus::paused);
            return;
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                return h.logged(
                    "[player] download ended while paused endpoint=nadaje-mp3-128: "
                    "stream ended; the next play connects live");
            },
            10'000));
        // The end of the stream is no failure here: nobody is listening, so there is nothing to
        // fail over for and the controller just goes idle.
        QCOMPARE(m.status(), PlaybackStatus::idle);
        QVERIFY(!m.timeShiftSource());
        QVERIFY(m.rewindFollowsBuffer());
        QVERIFY(h.lines("[player] failover after error: ").isEmpty());
        const qsizetype connections = h.lines("[player] connect generation=").size();
        const auto again = track(m.play());
        QVERIFY(QTest::qWaitFor([&] { return again->done; }, 5000));
        QCOMPARE(h.lines("[player] connect generation=").size(), connections + 1);
        QVERIFY(m.timeShiftSource() != nullptr);
    }

    // However long the station stays away, the walk holds the same memory and stack.
    void longFailoverHoldsConstantMemory() {
        Harness h;
        h.clean();
        PlaybackController& m = *h.playback;
        // After this h.clean() can't be used any more, which is why the test clears the log and
        // the calls one by one further down. The destructor's own reset of an empty pointer does
        // no harm.
        h.topics.reset();  // its record of every change would grow with the attempts
        constexpr int failures = 1000;
        // Two samples, taken at attempts 100 and 1000. The first hundred let caches and buffers
        // reach their usual size, so that the difference shows what 900 more attempts have added.
        struct Probe {
            int attempts = 0;
            quintptr stackAt100 = 0;
            quintptr stackAtEnd = 0;
            size_t heapAt100 = 0;
            size_t heapAtEnd = 0;
        };
        auto probe = std::make_shared<Probe>();
        MessageCapture* log = &h.log;
        FakeAudioPlayer* player = h.player;
        h.player->setLoadHandler([probe, log, player](AudioSource*) {
            const int attempt = ++probe->attempts;
            // Attempts 1 to 1000 are refused; the 1001st gets through, so the walk also has to end
            // in normal playing.
            if (attempt > failures) {
                return passThrough();
            }
            if (attempt == 100 || attempt == failures) {
                // The captured lines and the fake's record of calls are the test's, not the
                // model's.
                log->clear();
                player->clearCalls();
                // The frame, not a local: a sanitizer may keep locals on a stack of its own.
                const quintptr stack = reinterpret_cast<quintptr>(__builtin_frame_address(0));
                // The bytes now in use on glibc's heap. Taken after the records above were
                // cleared, so that they are not counted as the controller's.
                const size_t heap = mallinfo2().uordblks;
                (attempt == 100 ? probe->stackAt100 : probe->stackAtEnd) = stack;
                (attempt == 100 ? probe->heapAt100 : probe->heapAtEnd) = heap;
            }
            return refuse(QStringLiteral("refused"));
        });
        track(m.play());
        // Every turn moves the clock by the longest back-off, so each one brings one attempt. The
        // first came from play() itself, so 1000 turns make 1001. The bound on i ends the loop
        // even if the walk should stop.
        for (int i = 0; i < failures && probe->attempts <= failures; ++i) {
            h.clock.advance(10s);
            // The now-playing polls of those ten seconds end as they would in the event loop,
            // and objects released with deleteLater() go.
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QCOMPARE(probe->attempts, failures + 1);
        h.player->bufferAudio();
        QCOMPARE(m.status(), PlaybackStatus::playing);
        QVERIFY(!h.failoverWaits());

        // The stack grows downwards here, so the earlier address minus the later one is positive
        // when the later attempt runs deeper. Attempts that called each other would add at least a
        // frame each, far more than 1024 bytes over 900 of them.
        const auto stackGrowth = qint64(probe->stackAt100) - qint64(probe->stackAtEnd);
        QVERIFY2(std::abs(stackGrowth) < 1024, qPrintable(QString::number(stackGrowth)));
        // 900 attempts that kept their frames and errors would hold megabytes.
        const auto heapGrowth = qint64(probe->heapAtEnd) - qint64(probe->heapAt100);
        // 128 KiB over 900 attempts is about 145 bytes for each, room for noise in the allocator
        // but not for a kept coroutine frame.
        QVERIFY2(heapGrowth < 128 * 1024, qPrintable(QString::number(heapGrowth)));
    }

    // --- volume, mute, quality, rewind

    void setVolume_data() {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<double>("volume");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QStringList>("playerCalls");

        // Values outside 0 to 1 are clamped before they are stored as well as before they reach
        // the player, so a restart can't bring 1.7 back.
        QTest::newRow("above 1") << "" << 1.7 << 1.0 << QStringList{"setVolume 1"};
        QTest::newRow("below 0") << "" << -0.2 << 0.0 << QStringList{"setVolume 0"};
        QTest::newRow("inside") << "" << 0.35 << 0.35 << QStringList{"setVolume 0.35"};
        QTest::newRow("while muted: remembered, silent") << "muted=true\n"
                                                         << 0.5 << 0.5 << QStringList();
    }
    void setVolume() {
        QFETCH(QString, ini);
        QFETCH(double, volume);
        QFETCH(double, stored);
        QFETCH(QStringList, playerCalls);

        Harness h({ini});
        h.clean();
        QVERIFY(finishes(h.playback->setVolume(volume)));
        QCOMPARE(h.playback->volume(), stored);
        QCOMPARE(h.stored("volume").toDouble(), stored);
        // While muted the new volume is stored and announced, but the player must not hear of it,
        // or the mute would be broken.
        QCOMPARE(h.player->calls(), playerCalls);
        QCOMPARE(h.topics->count(), 1);
    }

    void muteTwiceRestoresThePlayerVolume() {
        Harness h({"volume=0.4\n"});
        h.clean();
        PlaybackController& m = *h.playback;
        QVERIFY(finishes(m.toggleMute()));
        QVERIFY(m.muted());
        QCOMPARE(h.stored("muted").toString(), QStringLiteral("true"));
        QVERIFY(finishes(m.toggleMute()));
        QVERIFY(!m.muted());
        QCOMPARE(h.stored("muted").toString(), QStringLiteral("false"));
        // volume() is the listener's choice and stays at 0.4 all along. Only the player is set to
        // 0 by the mute, and gets 0.4 back from the remembered value.
        QCOMPARE(m.volume(), 0.4);
        QCOMPARE(h.player->calls(), (QStringList{"setVolume 0", "setVolume 0.4"}));
        QCOMPARE(h.topics->count(), 2);
    }

    void setQuality_data() {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<StreamQuality>("quality");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<PlaybackStatus>("status");
        QTest::addColumn<QStringList>("topics");

        using Q = StreamQuality;
        using S = PlaybackStatus;
        const QString lastAac = QStringLiteral("lastEndpointId=nadaje-aac-64\n");
        // An empty stored text stands for "not written": the test then compares with what the file
        // held before. Choosing the tier already in use changes nothing, not even a connection
        // that plays.
        QTest::newRow("same tier, idle")
            << lastAac << false << Q::normal << aac_64 << QString() << S::idle << QStringList();
        QTest::newRow("same tier, playing")
            << lastAac << true << Q::normal << aac_64 << QString() << S::playing << QStringList();
        // The stored last endpoint does not take part: the tier's first comes first.
        QTest::newRow("to high, idle") << lastAac << false << Q::high << mp3_320 << "true"
                                       << S::idle << QStringList{"quality", "endpoint"};
        QTest::newRow("to high, playing")
            << lastAac << true << Q::high << mp3_320 << "true" << S::connecting
            << QStringList{"quality", "endpoint", "status"};
        // From high back to normal the station begins at mp3_128, although aac_64 is the last
        // endpoint in the file, so a change of tier starts at the head of that tier's order.
        QTest::newRow("to normal, playing")
            << "highQuality=true\n" + lastAac << true << Q::normal << mp3_128 << "false"
            << S::connecting << QStringList{"quality", "endpoint", "status"};
    }
    void setQuality() {
        QFETCH(QString, ini);
        QFETCH(bool, playing);
        QFETCH(StreamQuality, quality);
        QFETCH(QString, current);
        QFETCH(QString, stored);
        QFETCH(PlaybackStatus, status);
        QFETCH(QStringList, topics);

        Harness h({ini});
        PlaybackController& m = *h.playback;
        if (playing) {
            QVERIFY(h.playing());
        }
        // Read before the change, so that a row that expects no write can tell an untouched key
        // from a rewritten one.
        const QVariant before = h.stored("highQuality");
        h.player->clearCalls();
        h.topics->clear();

        QVERIFY(finishes(m.setQuality(quality)));
        QCOMPARE(m.currentEndpoint().id(), current);
        // Not just the current endpoint moves: the order of the failover is built anew, with the
        // tier's first endpoint at its head.
        QCOMPARE(h.endpointIds().first(), current);
        QCOMPARE(m.status(), status);
        QCOMPARE(h.topics->seen, topics);
        QCOMPARE(h.stored("highQuality").toString(), stored.isEmpty() ? before.toString() : stored);
        const bool reconnects = status == PlaybackStatus::connecting;
        const QStringList calls =
            reconnects ? QStringList{"stop", "setAudioSource", "play"} : QStringList();
        QCOMPARE(h.player->calls(), calls);
        // The new source must have the new endpoint's address; a reconnect that kept the old one
        // would still show the right status.
        if (reconnects) {
            QCOMPARE(m.timeShiftSource()->uri(), m.currentEndpoint().url());
        }
    }

    void cycleRewindDelay_data() {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<int>("bufferedSeconds");  // -1: stays idle
        QTest::addColumn<QStringList>("presses");  // delay after each press, or "live"

        // From live a press goes to the oldest second held and 15 s on towards live, then 15 s at
        // a time: 60 gives 45, 30, 15, 0. A step that would pass live stops at 0, so 20 gives 5
        // and then 0. After 0 the next press is live, which follows the stream again.
        QTest::newRow("60 s buffered") << "" << 60 << QStringList{"45", "30", "15", "0", "live"};
        QTest::newRow("20 s buffered") << "" << 20 << QStringList{"5", "0", "live"};
        // 0 s behind live is the newest byte, not where the connection began.
        QTest::newRow("10 s buffered") << "" << 10 << QStringList{"0", "live"};
        // Connected and playing, but not one second is held, so there is nowhere to go back to and
        // the press stays at live.
        QTest::newRow("nothing buffered yet") << "" << 0 << QStringList{"live"};
        QTest::newRow("idle, 12.5 s restored")
            << "rewindDelaySeconds=12.5\nrewindFollowsBuffer=false\n"
            << -1 << QStringList{"0", "live"};
    }
    void cycleRewindDelay() {
        QFETCH(QString, ini);
        QFETCH(int, bufferedSeconds);
        QFETCH(QStringList, presses);

        Harness h({ini});
        PlaybackController& m = *h.playback;
        if (bufferedSeconds >= 0) {
            QVERIFY(h.playing());
            h.clock.advance(std::chrono::seconds(bufferedSeconds));
            QCOMPARE(m.rewindBufferSeconds(), double(bufferedSeconds));
        }
        TimeShiftAudioSource* source = m.timeShiftSource();
        QCOMPARE(source != nullptr, bufferedSeconds >= 0);
        h.player->clearCalls();

        for (const QString& press : presses) {
            const double delayBefore = m.rewindDelaySeconds();
            const bool followedBefore = m.rewindFollowsBuffer();
            h.topics->clear();
            QVERIFY(finishes(m.cycleRewindDelay()));
            const bool live = press == QLatin1String("live");
            const double delay = live ? 0.0 : press.toDouble();
            // Whether the place to read from changes. With 10 s held the first press goes from
            // live to a fixed 0: the delay is 0.0 both times, yet it counts as a move because the
            // following ends. From 0 to live is none: the sound goes on and just the flag changes.
            const bool moved = std::abs(delay - delayBefore) >= 0.01 || (followedBefore && !live);
            // Nothing held at the live edge: a press with nothing to step back into. A move
            // reads the source anew from the new offset, which shows as buffering.
            const bool idlePress = live && followedBefore;
            QCOMPARE(h.topics->seen.join(','), idlePress         ? QString()
                                               : moved && source ? QStringLiteral("status,rewind")
                                                                 : QStringLiteral("rewind"));
            if (source) {
                // The source is read anew from the new offset: loading until audio is there.
                h.player->bufferAudio();
                QCOMPARE(m.status(), PlaybackStatus::playing);
            }
            QCOMPARE(m.rewindDelaySeconds(), delay);
            QCOMPARE(m.rewindFollowsBuffer(), live);
            if (moved) {
                QCOMPARE(h.stored("rewindDelaySeconds").toDouble(), delay);
            }
            // Nothing buffered at the live edge: nothing written.
            const bool writesFlag = !(live && followedBefore);
            // In the one row that writes no flag nothing has been written before either, so the
            // key has to be absent and reads as an empty text.
            QCOMPARE(h.stored("rewindFollowsBuffer").toString(),
                     writesFlag ? QVariant(live).toString() : QString());
            if (source) {
                // 128 kbit/s: 16000 bytes a second.
                QCOMPARE(source->rewindOffsetBytes(), qint64(std::llround(16000 * delay)));
                QCOMPARE(m.timeShiftSource(), source);
            }
            // A move loads the same source again without stopping the player or connecting. While
            // idle there is no source, so the new delay is only remembered and announced.
            const QStringList reloads =
                moved && source ? QStringList{"setAudioSource", "play"} : QStringList();
            QCOMPARE(h.player->calls(), reloads);
            h.player->clearCalls();
        }
    }

    void rewindOffsetBytesFor_data() {
        QTest::addColumn<qint64>("kbps");
        QTest::addColumn<double>("delay");
        QTest::addColumn<qint64>("bytes");

        // kbit/s times 1000 / 8 gives bytes a second: 128 makes 16000, times 15 s is 240000. At 1
        // kbit/s half a second is 62.5 bytes, rounded to 63. A delay of 75 s is cut to the window
        // of 60 first: 24000 times 60 is 1440000.
        QTest::newRow("128 kbit/s, 15 s") << qint64(128) << 15.0 << qint64(240000);
        QTest::newRow("128 kbit/s, 30 s") << qint64(128) << 30.0 << qint64(480000);
        QTest::newRow("320 kbit/s, 60 s") << qint64(320) << 60.0 << qint64(2400000);
        QTest::newRow("64 kbit/s, 45 s") << qint64(64) << 45.0 << qint64(360000);
        QTest::newRow("half a byte rounds up") << qint64(1) << 0.5 << qint64(63);
        QTest::newRow("delay beyond the window") << qint64(192) << 75.0 << qint64(1440000);
    }
    void rewindOffsetBytesFor() {
        QFETCH(qint64, kbps);
        QFETCH(double, delay);
        QFETCH(qint64, bytes);

        Harness h;
        // The second argument is the flag for following the live edge; false makes the delay
        // count. The controller is idle, so nothing is loaded.
        QVERIFY(finishes(h.playback->setRewindDelaySeconds(delay, false)));
        // Built here and not taken from the configuration, as the calculation needs no more than
        // the bit rate.
        const RadioEndpoint endpoint(QStringLiteral("test"), QStringLiteral("Test"),
                                     QUrl(QStringLiteral("http://127.0.0.1:9/test")),
                                     StreamFormat::mp3, kbps);
        QCOMPARE(h.playback->rewindOffsetBytesFor(endpoint), bytes);
    }

    void bufferEstimate_data() {
        QTest::addColumn<bool>(
            "late");  // periodic timers that fell behind fire once, as after a stall
        QTest::addColumn<int>("playedMs");
        QTest::addColumn<double>("buffered");
        QTest::addColumn<int>("notifications");
        QTest::addColumn<double>("secondLater");

        // The tick comes once a second. At 0.999 s none has come; one second later, at 1.999 s,
        // there has been one, so the estimate is 1.0 and not 2.0.
        QTest::newRow("0.999 s") << false << 999 << 0.0 << 0 << 1.0;
        QTest::newRow("1 s") << false << 1000 << 1.0 << 1 << 2.0;
        QTest::newRow("30 s") << false << 30'000 << 30.0 << 30 << 31.0;
        // The estimate stops at the 60 s window; the ticks after that change nothing shown.
        QTest::newRow("60 s") << false << 60'000 << 60.0 << 60 << 60.0;
        QTest::newRow("90 s") << false << 90'000 << 60.0 << 60 << 60.0;
        QTest::newRow("an hour") << false << 3'600'000 << 60.0 << 60 << 60.0;
        // One late tick catches up with the time played.
        QTest::newRow("stall shorter than the tick") << true << 500 << 0.0 << 0 << 1.0;
        // All the ticks missed in 30 s come as one, yet the estimate is 30. It is worked out from
        // the time played and not by adding up ticks, so a stall loses nothing.
        QTest::newRow("stall of half a minute") << true << 30'000 << 30.0 << 1 << 31.0;
        QTest::newRow("stall past the window") << true << 90'000 << 60.0 << 1 << 60.0;
    }
    void bufferEstimate() {
        QFETCH(bool, late);
        QFETCH(int, playedMs);
        QFETCH(double, buffered);
        QFETCH(int, notifications);
        QFETCH(double, secondLater);

        Harness h;
        if (late) {
            // Has to be set before playing() starts the tick, and before the clock makes the jump
            // that the timers are to be late for.
            h.clock.setLateTimers(ManualClock::LateTimers::fireOnce);
        }
        h.clean();
        QVERIFY(h.playing());
        // Leaves out the change to playing, so that the count holds the changes of the estimate
        // alone.
        h.topics->clear();
        h.clock.advance(std::chrono::milliseconds(playedMs));
        QCOMPARE(h.playback->rewindBufferSeconds(), buffered);
        QCOMPARE(h.topics->count(), notifications);
        h.clock.advance(1s);
        QCOMPARE(h.playback->rewindBufferSeconds(), secondLater);
    }

    // --- a dropped download whose audio still plays

    void droppedDownloadIsFollowedByTheNextEndpoint_data() {
        QTest::addColumn<QString>("next");       // how the next endpoint answers
        QTest::addColumn<QString>("meanwhile");  // what the held audio does before it connects
        QTest::newRow("next plays, held audio lasts") << "plays"
                                                      << "lasts";
        QTest::newRow("next plays, held audio runs out first") << "plays"
                                                               << "runs out";
        QTest::newRow("next plays, held input fails first") << "plays"
                                                            << "input fails";
        QTest::newRow("next refuses") << "refuses"
                                      << "lasts";
        QTest::newRow("listener pauses") << "plays"
                                         << "pause";
    }
    void droppedDownloadIsFollowedByTheNextEndpoint() {
        QFETCH(QString, next);
        QFETCH(QString, meanwhile);

        // The first mount drops its listener after a second and a half of audio.
        constexpr qint64 rate = 128'000 / 8;
        // All four mounts are on one server. The first sends 16000 bytes at once, the rest at the
        // pace of the station, and closes at 24000; the others go on without an end.
        TestHttpServer server;
        server.setRoute("/kov", TestHttpServer::Route::paced(rate, rate)
                                    .withFault(TestHttpServer::Fault::Close, 3 * rate / 2));
        server.setRoute("/kov.aac", TestHttpServer::Route::paced(rate, rate));
        server.setRoute("/radiokov", TestHttpServer::Route::paced(rate, rate));
        server.setRoute("/radiokov192", TestHttpServer::Route::paced(rate, rate));
        QVERIFY(server.listen());
        Setup setup{.streams = server.url(QStringLiteral("/")).adjusted(QUrl::RemovePath)};
        if (next == QLatin1String("refuses")) {
            setup.secondaryStreams = QUrl(QStringLiteral("http://127.0.0.1:9"));  // nobody there
        }
        Harness h(setup);
        // Here the player reads the source in earnest, unlike the fake's default, so a queued or
        // loaded source really connects and the end of the download is noticed.
        h.player->setLoadHandler(readsTheSource());
        const auto play = track(h.playback->play());
        QVERIFY(QTest::qWaitFor([&] { return play->done; }, 5000));
        h.player->bufferAudio();
        QCOMPARE(h.playback->status(), PlaybackStatus::playing);
        h.clean();

        QVERIFY(QTest::qWaitFor(
            [&] {
                return h.logged("[player] download ended endpoint=nadaje-mp3-128: stream ended");
            },
            5000));
        // The failover starts while the status still shows playing: a first failure with audio in
        // hand connects without any back-off. The manual clock has not moved since play(), so a
        // wait would have kept the next connection away.
        QVERIFY(h.logged("[player] failover after error: stream ended"));
        // No back-off after a first failure, and no word of it while the held audio plays.
        QCOMPARE(h.playback->status(), PlaybackStatus::playing);
        QCOMPARE(h.playback->currentEndpoint().id(), mp3_128);
        QVERIFY(h.lines("[player] connect generation=").size() == 1);
        QVERIFY(h.logged("[player] the held audio plays on while endpoint=nadaje-aac-64 connects"));

        // The drop becomes visible only when the held audio is gone before the next endpoint is
        // ready. Both this and the failing input belong to the failure already counted, so neither
        // may start a second failover; the count at the end of the test checks that.
        if (meanwhile == QLatin1String("runs out")) {
            h.player->endOfData();
            QCOMPARE(h.playback->status(), PlaybackStatus::reconnecting);
        } else if (meanwhile == QLatin1String("input fails")) {
            h.player->emitPlaybackError(QStringLiteral("connection reset"));
            QCOMPARE(h.playback->status(), PlaybackStatus::reconnecting);
        } else if (meanwhile == QLatin1String("pause")) {
            QVERIFY(finishes(h.playback->pause()));
            QCOMPARE(h.playback->status(), PlaybackStatus::idle);
            // Two kinds of waiting: real time for a connection that was under way on the sockets,
            // and the manual clock for a back-off. Neither may load or queue anything after the
            // pause.
            QTest::qWait(300);
            h.clock.advance(10s);
            QTest::qWait(100);
            QCOMPARE(h.playback->status(), PlaybackStatus::idle);
            QVERIFY(h.lines("[player] setAudioSource ok").isEmpty());
            QCOMPARE(h.lines("[player] failover after error: ").size(), 1);
            QVERIFY(!h.player->queuedSource());
            return;
        }

        if (next == QLatin1String("refuses")) {
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return !h.lines("[player] connect failed endpoint=nadaje-aac-64").isEmpty();
                },
                5000));
            // The second failure in a row waits its back-off; the held audio still plays.
            QCOMPARE(h.lines("[player] failover after error: ").size(), 2);
            QCOMPARE(h.playback->status(), PlaybackStatus::playing);
            // aac_64 is the second failure in a row, so the next connection waits 2 s. clean()
            // left one connect line, that of aac_64, and the second may appear only with the last
            // millisecond.
            h.clock.advance(2s - 1ms);
            QCOMPARE(h.lines("[player] connect generation=").size(), 1);
            h.clock.advance(1ms);
            QCOMPARE(h.lines("[player] connect generation=").size(), 2);
            QVERIFY(QTest::qWaitFor([&] { return h.player->queuedSource() != nullptr; }, 5000));
            // The held audio ends only now, with mp3_192 already in the queue, so the sound passes
            // over to it and the status never leaves playing.
            h.player->endOfData();
            QVERIFY(QTest::qWaitFor(
                [&] { return !h.lines("[player] setAudioSource ok endpoint=yrt").isEmpty(); },
                5000));
            QCOMPARE(h.playback->status(), PlaybackStatus::playing);
            return;
        }

        if (meanwhile == QLatin1String("lasts")) {
            // Queued behind the held audio, it takes over when that ends.
            QVERIFY(QTest::qWaitFor([&] { return h.player->queuedSource() != nullptr; }, 5000));
            // A stop here would cut off the held audio. The endpoint shown also stays mp3_128,
            // because that is what is still heard.
            QVERIFY(!h.player->calls().contains("stop"));
            QCOMPARE(h.playback->currentEndpoint().id(), mp3_128);
            h.player->endOfData();
        }
        QVERIFY(QTest::qWaitFor(
            [&] { return h.logged("[player] setAudioSource ok endpoint=nadaje-aac-64"); }, 5000));
        if (meanwhile != QLatin1String("lasts")) {
            // Nothing to follow any more: the next source was loaded as a fresh one.
            QVERIFY(h.player->calls().contains("setAudioSource"));
            h.player->bufferAudio();
        } else {
            QCOMPARE(h.player->calls(), (QStringList{"queueAudioSource", "play"}));
        }
        QCOMPARE(h.playback->status(), PlaybackStatus::playing);
        QCOMPARE(h.playback->currentEndpoint().id(), aac_64);
        QCOMPARE(h.player->source(), static_cast<AudioSource*>(h.playback->timeShiftSource()));
        QCOMPARE(h.stored("lastEndpointId").toString(), aac_64);
        // The drop counts as one failure, and the new endpoint has not played long enough to have
        // it forgotten.
        QCOMPARE(h.playback->failoverPolicy().consecutiveFailures(), 1);
        QCOMPARE(h.lines("[player] failover after error: ").size(), 1);
    }

    // --- the system's sleep and the network

    void sleepAndWake_data() {
        QTest::addColumn<PlaybackStatus>("from");

        QTest::newRow("idle") << PlaybackStatus::idle;
        QTest::newRow("connecting") << PlaybackStatus::connecting;
        QTest::newRow("playing") << PlaybackStatus::playing;
        QTest::newRow("buffering") << PlaybackStatus::buffering;
        QTest::newRow("reconnecting") << PlaybackStatus::reconnecting;
    }
    void sleepAndWake() {
        QFETCH(PlaybackStatus, from);

        Harness h;
        PlaybackController& m = *h.playback;
        QVERIFY(reach(h, from));
        const bool resumes = from != PlaybackStatus::idle;
        const QString endpoint = m.currentEndpoint().id();
        // reach() leaves a failure and a later place in the order when it goes to reconnecting.
        // Sleep and wake must return both as they were, so they are compared with these values and
        // not with 0.
        const qint64 failures = m.failoverPolicy().consecutiveFailures();
        const qint64 index = m.failoverPolicy().currentIndex();
        h.clean();

        h.sleep.sleep();
        // Something is stopped only if sound was wanted. The reconnecting row holds the attempt of
        // a failover already under way, which the sleep ends just like a playing stream.
        QCOMPARE(h.player->calls(), resumes ? QStringList{"stop"} : QStringList());
        QVERIFY(!resumes || !m.timeShiftSource());
        // The listener still wants sound: the title says it is coming back.
        QCOMPARE(m.status(), resumes ? PlaybackStatus::reconnecting : PlaybackStatus::idle);
        QCOMPARE(
            h.lines("[player] system going to sleep"),
            QStringList{
                resumes ? QString("[player] system going to sleep; stopping endpoint=" + endpoint)
                        : QStringLiteral("[player] system going to sleep; nothing plays")});
        // Nothing reconnects while the system sleeps, however long.
        h.clock.advance(1h);
        QCOMPARE(h.callCount("setAudioSource"), 0);

        h.sleep.wake();
        // At once, to the same endpoint: no back-off and no failure counted.
        QCOMPARE(h.callCount("setAudioSource"), resumes ? 1 : 0);
        QCOMPARE(m.currentEndpoint().id(), endpoint);
        QCOMPARE(h.lines("[player] system woke up"),
                 QStringList{
                     resumes ? QString("[player] system woke up; reconnecting endpoint=" + endpoint)
                             : QStringLiteral("[player] system woke up; nothing to resume")});
        if (resumes) {
            // Reconnecting and not connecting: the listener asked for nothing new, and the title
            // keeps saying that the sound is coming back until it does.
            QCOMPARE(m.status(), PlaybackStatus::reconnecting);
            h.player->bufferAudio();
            QCOMPARE(m.status(), PlaybackStatus::playing);
        } else {
            QCOMPARE(m.status(), PlaybackStatus::idle);
        }
        QCOMPARE(m.failoverPolicy().consecutiveFailures(), failures);
        QCOMPARE(m.failoverPolicy().currentIndex(), index);
        QCOMPARE(h.lines("[player] failover after error: "), QStringList());
        QVERIFY(!h.failoverWaits());
    }

    // A failover waiting for its back-off when the system sleeps is over: the wake connects
    // again at once, to the endpoint that failed, without a second failure.
    void sleepDuringBackOff() {
        Harness h;
        h.clean();
        PlaybackController& m = *h.playback;
        h.playRefusedOnce();
        QCOMPARE(m.status(), PlaybackStatus::reconnecting);
        QCOMPARE(m.failoverPolicy().consecutiveFailures(), 1);

        h.sleep.sleep();
        // Thirty seconds are well past the 1 s back-off, which shows that the sleep has ended the
        // wait and not just put it off. The one load so far is the refused one.
        h.clock.advance(30s);
        QCOMPARE(h.callCount("setAudioSource"), 1);
        h.sleep.wake();
        QCOMPARE(h.callCount("setAudioSource"), 2);
        // The failover never got to load, so the order has not moved on to aac_64. The wake tries
        // the endpoint that failed, and the failure counted before stays 1.
        QCOMPARE(m.currentEndpoint().id(), mp3_128);
        h.player->bufferAudio();
        QCOMPARE(m.status(), PlaybackStatus::playing);
        QCOMPARE(m.failoverPolicy().consecutiveFailures(), 1);
        QCOMPARE(h.lines("[player] failover after error: ").size(), 1);
        QVERIFY(!h.failoverWaits());
    }

    // A wake resumes the connection the sleep held, once, and only if the listener did not
    // pause or connect in between.
    void wakeResumesOnlyTheHeldConnection_data() {
        QTest::addColumn<bool>("sleeps");
        QTest::addColumn<QString>("between");  // what the listener does before the wake
        QTest::addColumn<PlaybackStatus>("status");
        QTest::addColumn<int>("loads");

        // The loads are counted from just before the sleep. "Played while asleep" has its one load
        // from the listener's own play(), to which the wakes add nothing.
        QTest::newRow("woken twice") << true << "" << PlaybackStatus::reconnecting << 1;
        QTest::newRow("paused while asleep") << true << "pause" << PlaybackStatus::idle << 0;
        QTest::newRow("played while asleep") << true << "play" << PlaybackStatus::connecting << 1;
        QTest::newRow("woken without a sleep") << false << "" << PlaybackStatus::playing << 0;
    }
    void wakeResumesOnlyTheHeldConnection() {
        QFETCH(bool, sleeps);
        QFETCH(QString, between);
        QFETCH(PlaybackStatus, status);
        QFETCH(int, loads);

        Harness h;
        PlaybackController& m = *h.playback;
        QVERIFY(h.playing());
        h.clean();
        if (sleeps) {
            h.sleep.sleep();
        }
        if (between == QLatin1String("pause")) {
            QVERIFY(finishes(m.pause()));
        } else if (between == QLatin1String("play")) {
            QVERIFY(finishes(m.play()));
        }
        // Called twice because a system may report a wake more than once; the second finds no held
        // connection any more.
        h.sleep.wake();
        h.sleep.wake();
        QCOMPARE(h.callCount("setAudioSource"), loads);
        QCOMPARE(m.status(), status);
        QCOMPARE(h.lines("[player] system woke up; reconnecting ").size(),
                 between.isEmpty() && sleeps ? 1 : 0);
    }

    // After a wake without a network the connection waits for it, and connects when it is back.
    void wakeWithoutNetworkWaitsForIt() {
        Harness h;
        PlaybackController& m = *h.playback;
        QVERIFY(h.playing());
        const QString endpoint = m.currentEndpoint().id();
        h.clean();
        h.sleep.sleep();
        // The network goes while the system sleeps, so it is the wake that first has to deal with
        // it. Going offline makes no call by itself.
        h.network.setOnline(false);
        h.sleep.wake();
        QCOMPARE(m.status(), PlaybackStatus::waitingForNetwork);
        QVERIFY(h.logged("[player] system woke up; waiting for network endpoint=" + endpoint));
        QCOMPARE(h.callCount("setAudioSource"), 0);
        h.network.setOnline(true);
        // The network's return connects within the call, with no back-off and to the endpoint held
        // since before the sleep.
        QCOMPARE(h.callCount("setAudioSource"), 1);
        QCOMPARE(m.currentEndpoint().id(), endpoint);
        QCOMPARE(m.status(), PlaybackStatus::reconnecting);
    }

    // Without a network every mirror would fail alike: a failure waits for the network
    // instead of walking them, counts nothing, and reconnects at once when it is back.
    void failureWhileOfflineWaitsForNetwork_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("endpoint");  // the one waiting, then connected again
        QTest::addColumn<int>("failures");      // counted before the network went

        QTest::newRow("playback error") << "playback error"
                                        << "network is unreachable" << mp3_128 << 0;
        QTest::newRow("stream ended") << "stream ended"
                                      << "stream ended" << mp3_128 << 0;
        QTest::newRow("connection refused") << "connection refused"
                                            << "host not found" << mp3_128 << 0;
        // The first refusal happens online and is an ordinary failover, counted as 1. Its attempt
        // at aac_64 then fails offline: that one is not counted, and aac_64 is the endpoint that
        // waits.
        QTest::newRow("the back-off's attempt refused") << "back-off attempt refused"
                                                        << "host not found" << aac_64 << 1;
    }
    void failureWhileOfflineWaitsForNetwork() {
        QFETCH(QString, failure);
        QFETCH(QString, error);
        QFETCH(QString, endpoint);
        QFETCH(int, failures);

        Harness h;
        h.clean();
        PlaybackController& m = *h.playback;
        if (failure == QLatin1String("connection refused")) {
            h.network.setOnline(false);
            h.player->setLoadHandler(refuseFirst(error));
            track(m.play());
        } else if (failure == QLatin1String("back-off attempt refused")) {
            // The first failure, online, is a failover; its attempt fails offline.
            h.player->setLoadHandler([error, count = std::make_shared<int>(0)](AudioSource*) {
                // Refuses two loads, the connection and the failover's attempt, and lets the third
                // through when the network is back. The counter sits in a shared_ptr, so the
                // lambda need not be mutable and copies of it count together.
                return ++*count <= 2 ? refuse(error) : passThrough();
            });
            track(m.play());
            // Between the first failure and the end of its 1 s back-off. Any earlier and the first
            // refusal would already have waited for the network, without a failover.
            h.network.setOnline(false);
            h.clock.advance(1s);
        } else {
            QVERIFY(h.playing());
            h.network.setOnline(false);
            if (failure == QLatin1String("stream ended")) {
                h.player->endOfData();
            } else {
                h.player->emitPlaybackError(error);
            }
        }
        QCOMPARE(m.status(), PlaybackStatus::waitingForNetwork);
        QVERIFY(
            h.logged("[player] network unreachable; waiting for network after error: " + error));
        QCOMPARE(h.lines("[player] failover after error: ").size(), failures);
        QCOMPARE(m.failoverPolicy().consecutiveFailures(), failures);
        QCOMPARE(m.currentEndpoint().id(), endpoint);
        QVERIFY(!m.timeShiftSource());
        const qsizetype loads = h.callCount("setAudioSource");
        // An hour without a single try: only the network's return ends this wait, not a timer.
        h.clock.advance(1h);
        QCOMPARE(h.callCount("setAudioSource"), loads);
        QCOMPARE(m.status(), PlaybackStatus::waitingForNetwork);

        h.network.setOnline(true);
        QCOMPARE(h.callCount("setAudioSource"), loads + 1);
        QVERIFY(h.logged("[player] network reachable; reconnecting endpoint=" + endpoint));
        QCOMPARE(m.currentEndpoint().id(), endpoint);
        QCOMPARE(m.status(), PlaybackStatus::reconnecting);
        h.player->bufferAudio();
        QCOMPARE(m.status(), PlaybackStatus::playing);
        // Neither the failure offline nor the reconnection was counted, so the next real failure
        // still gets the back-off it would have had before.
        QCOMPARE(m.failoverPolicy().consecutiveFailures(), failures);
        QCOMPARE(h.lines("[player] failover after error: ").size(), failures);
    }

    // A live stream may ride out a short loss: going offline changes nothing until a failure.
    void goingOfflineWhilePlayingChangesNothing() {
        Harness h;
        PlaybackController& m = *h.playback;
        QVERIFY(h.playing());
        h.clean();
        h.network.setOnline(false);
        h.clock.advance(10s);
        h.network.setOnline(true);
        // Neither direction touches the player. If the network's return reconnected here, a stream
        // that had ridden out the gap would be cut for nothing.
        QCOMPARE(h.player->calls(), QStringList());
        QCOMPARE(m.status(), PlaybackStatus::playing);
        QCOMPARE(h.lines("[player] network "),
                 (QStringList{"[player] network unreachable", "[player] network reachable"}));
    }

    void pauseWhileWaitingForNetworkStaysPaused() {
        Harness h;
        PlaybackController& m = *h.playback;
        QVERIFY(reach(h, PlaybackStatus::waitingForNetwork));
        QVERIFY(finishes(m.pause()));
        QCOMPARE(m.status(), PlaybackStatus::idle);
        const qsizetype loads = h.callCount("setAudioSource");
        // The pause has to withdraw the wish to connect as well as change the status; otherwise
        // the returning network would start the sound again.
        h.network.setOnline(true);
        h.clock.advance(1h);
        QCOMPARE(h.callCount("setAudioSource"), loads);
        QCOMPARE(m.status(), PlaybackStatus::idle);
    }

    // --- lifecycle

    void destroyingMidFlight_data() {
        QTest::addColumn<QString>("where");
        // Three places where play() can be suspended when its controller goes: inside the player's
        // load, inside the player's play request, and asleep in the clock during a back-off.
        QTest::newRow("loading the source") << "load";
        QTest::newRow("requesting play") << "play";
        QTest::newRow("backing off") << "back-off";
    }
    void destroyingMidFlight() {
        QFETCH(QString, where);

        Harness h;
        h.clean();
        LoadGate gate;
        if (where == QLatin1String("load")) {
            h.player->setLoadHandler(firstCallWaitsFor(gate));
        } else if (where == QLatin1String("play")) {
            h.player->setPlayHandler(firstCallWaitsFor(gate));
        } else {
            h.player->setLoadHandler(alwaysRefuse(QStringLiteral("refused")));
        }
        const auto play = track(h.playback->play());
        QVERIFY(!play->done);

        // This also destroys the fake player, so h.player must not be used from here on. The
        // coroutine is still suspended and wakes up without a controller.
        h.playback.reset();
        // Wakes a load or a play request that is held; the back-off row has nothing at the gate
        // and is woken by the clock in the next line. In each case play() has to end by itself,
        // without an error and without a new connection.
        gate.release();
        h.clock.advance(1min);
        QVERIFY(play->done);
        QVERIFY(play->error.isEmpty());
        QVERIFY(h.lines("[player] connect generation=2").isEmpty());
    }

    // --- the sleep timer

    // The last 10 s fade the sound out, then it pauses; the volume set is untouched and is
    // what the next play starts at.
    void sleepTimerFadesOutThenPauses() {
        Harness h({QStringLiteral("volume=0.8")});
        QVERIFY(h.playing());
        // Declared after the harness and so destroyed before it, as it refers to both its clock
        // and its controller.
        SleepTimer timer(h.clock, *h.playback);
        QSignalSpy changes(&timer, &SleepTimer::changed);
        timer.start(15);
        QCOMPARE(timer.minutesLeft(), 15);
        // 14 min 50 s less 1 ms is the last moment before the fade, at full volume. The step after
        // it ends at 14 min 55 s, halfway through the 10 s: 0.8 times 0.5 is 0.4.
        h.clock.advance(std::chrono::minutes(14) + 50s - 1ms);
        QCOMPARE(h.player->volume(), 0.8);
        h.clock.advance(5s + 1ms);
        QVERIFY(qAbs(h.player->volume() - 0.4) < 0.01);
        QCOMPARE(h.playback->status(), PlaybackStatus::playing);
        h.clock.advance(5s);
        QTRY_COMPARE(h.playback->status(), PlaybackStatus::idle);
        // The player is back at the volume set once it is paused, so the fade can't make the next
        // play start silent. volume() and the file never saw the fade at all.
        QCOMPARE(h.player->volume(), 0.8);
        QCOMPARE(h.playback->volume(), 0.8);
        QCOMPARE(h.stored(QStringLiteral("volume")).toDouble(), 0.8);
        QCOMPARE(timer.minutesLeft(), std::nullopt);
        QCOMPARE(changes.size(), 2);  // started, ended
        QVERIFY(h.logged(QStringLiteral("[player] sleep timer ended; pausing")));
    }

    // Off, a new choice and a volume change while fading: each leaves the sound as set.
    void sleepTimerChangedOnTheWay_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<double>("volumeAfter");
        QTest::addColumn<PlaybackStatus>("statusAtTheOldEnd");
        QTest::newRow("turned off while fading") << "off" << 0.8 << PlaybackStatus::playing;
        QTest::newRow("30 min chosen while fading") << "30" << 0.8 << PlaybackStatus::playing;
        // A volume chosen during the fade does not stop the timer: the fade goes on from the new
        // value, and the pause comes at the old end with 0.5 restored.
        QTest::newRow("volume set while fading") << "volume" << 0.5 << PlaybackStatus::idle;
    }
    void sleepTimerChangedOnTheWay() {
        QFETCH(QString, step);
        QFETCH(double, volumeAfter);
        QFETCH(PlaybackStatus, statusAtTheOldEnd);
        Harness h({QStringLiteral("volume=0.8")});
        QVERIFY(h.playing());
        SleepTimer timer(h.clock, *h.playback);
        timer.start(15);
        // Five of the last ten seconds are over, so the sound is at half volume when the step is
        // made.
        h.clock.advance(std::chrono::minutes(14) + 55s);
        if (step == QLatin1String("off")) {
            timer.start(0);
            QCOMPARE(h.player->volume(), volumeAfter);
        } else if (step == QLatin1String("30")) {
            timer.start(30);
            QCOMPARE(h.player->volume(), volumeAfter);
            QCOMPARE(timer.minutesLeft(), 30);
        } else {
            QVERIFY(finishes(h.playback->setVolume(0.5)));
            // The player gets the new volume times the fade: 0.5 times 0.5 is 0.25. Handing it 0.5
            // would make the sound jump up in the middle of the fade.
            QVERIFY(qAbs(h.player->volume() - 0.25) < 0.01);  // still half faded
        }
        // One second past the old end at 15 min. With the timer off, or set to 30 min afresh, the
        // sound must still be playing there.
        h.clock.advance(6s);
        QTRY_COMPARE(h.playback->status(), statusAtTheOldEnd);
        QVERIFY(qAbs(h.player->volume() - volumeAfter) < 0.01);
    }

    // Minutes left go down one at a time; a timer that ends while nothing plays only ends.
    void sleepTimerCountsDownAndEndsQuietly() {
        Harness h;
        SleepTimer timer(h.clock, *h.playback);
        QSignalSpy left(&timer, &SleepTimer::minutesLeftChanged);
        timer.start(15);
        h.clock.advance(1min);
        QCOMPARE(timer.minutesLeft(), 14);
        h.clock.advance(std::chrono::minutes(13) + 30s);
        // After 14 min 30 s half a minute is left, which counts as 1: minutes are rounded up, so
        // the display never shows 0 while the timer runs.
        QCOMPARE(timer.minutesLeft(), 1);
        // From 15 down to 1 there are fourteen steps, with one signal for each.
        QCOMPARE(left.size(), 14);
        h.clock.advance(30s);
        QCOMPARE(timer.minutesLeft(), std::nullopt);
        QCOMPARE(h.playback->status(), PlaybackStatus::idle);
        QVERIFY(h.logged(QStringLiteral("[player] sleep timer ended; nothing plays")));
        // The controller was idle all along, so the end of the timer must not turn into a pause
        // that stops the player.
        QVERIFY(!h.player->calls().contains(QStringLiteral("stop")));
    }
};

// Runs the class under a QCoreApplication with no display needed. The application is required
// because sockets, deleteLater() and the QTRY macros rely on its event handling. The moc include
// after it is needed since the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPlaybackController)
#include "tst_playback_controller.moc"
