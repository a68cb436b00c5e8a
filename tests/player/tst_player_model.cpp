/*
 * Runs a PlayerModel against a fake player, a hand-moved clock, fake sleep and network sources,
 * and preference and history files in a temporary folder. Harness prepares the disk and then
 * builds the model; a test waits for start-up, drives the model's controls or the fakes' events,
 * and compares the model's state with what was recorded. The records are the player's calls, the
 * published topics and the captured log lines. They pile up from construction on, so tests that
 * count them from a later point clear them first. Stored settings are checked by reading the file
 * afresh or by starting a second model on it.
 */
#include <sqlite3.h>
#include <QDir>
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
#include "audio/time_shift_audio_source.h"
#include "diagnostics/traced_error.h"
#include "fake_audio_player.h"
#include "fake_system.h"
#include "history_close.h"
#include "loopback_config.h"
#include "message_capture.h"
#include "model_parts.h"
#include "model_topics.h"
#include "player/player_model.h"
#include "task_state.h"

using namespace std::chrono_literals;
// QTest's data tables store values by meta type; StreamQuality is a column type in
// restoresSettings_data().
Q_DECLARE_METATYPE(PlaybackStatus)
Q_DECLARE_METATYPE(StreamQuality)

char* toString(PlaybackStatus status) {
    // QCOMPARE finds this overload by argument-dependent lookup and prints the status's name when
    // a comparison fails. It frees the text with delete[], so the result must be a new allocation,
    // which QTest::toString() makes.
    return QTest::toString(playbackStatusName(status));
}

namespace {

const QString mp3_128 = QStringLiteral("nadaje-mp3-128");
const QString aac_64 = QStringLiteral("nadaje-aac-64");
const QString mp3_192 = QStringLiteral("yrt-mp3-192");
const QString mp3_320 = QStringLiteral("yrt-mp3-320");
// The order expected at normal quality without a known last endpoint. A stored last endpoint moves
// to the front and the others keep their order: with mp3_320 last, the list is mp3_320, mp3_128,
// aac_64, mp3_192.
const QStringList normalOrder{mp3_128, aac_64, mp3_192, mp3_320};

// The event that takes a connecting model to playing.
const PlayerState readyPlaying{true, ProcessingState::ready};

// What the model gets as its preferences: a real ini file, an opener that throws, or a path below
// a regular file, where writes end in AccessError.
enum class Store { file, none, unwritable };

// Tests fill this by position, so the order of the fields matters: {"volume=0.4\n", Store::file,
// true} sets historyFails.
struct Setup {
    QString ini;  // text of the preferences file before start-up
    Store store = Store::file;
    // Puts the history folder below a regular file, so that it cannot be created.
    bool historyFails = false;
    bool lockHistory = false;  // another connection holds the database until releaseHistory()
};

/// A model on a fake player, a manual clock, a preferences file and a history folder, all in a
/// temporary folder.
class Harness {
public:
    // The disk has to be ready before create(): the model has its stored volume as soon as it is
    // constructed, and the opening of the history must find the lock already held.
    explicit Harness(Setup setup = {}) : setup_(std::move(setup)) {
        iniPath = dir.filePath(QStringLiteral("preferences.ini"));
        // With empty text no file is made, so the model starts on a missing one, and a test can
        // check that none has appeared.
        if (!setup_.ini.isEmpty()) {
            QFile file(iniPath);
            if (file.open(QIODevice::WriteOnly)) {
                // QSettings keeps keys without a group under [General] in an ini file, so the
                // tests can write bare key=value lines.
                file.write("[General]\n" + setup_.ini.toUtf8());
            }
        }
        if (setup_.lockHistory) {
            // As a slow upgrade or a second instance would: the store's open waits for it.
            const QString folder = dir.filePath(QStringLiteral("history/kov_station"));
            // sqlite3_open() creates a missing database file but not its folders. The path must be
            // the one the store opens below the history directory, or the lock would hold nothing
            // back.
            QDir().mkpath(folder);
            const QByteArray path = QDir(folder).filePath(QStringLiteral("history.db")).toUtf8();
            if (sqlite3_open(path.constData(), &historyLock_) == SQLITE_OK) {
                // EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the first
                // read or write. The store's open therefore stays blocked until releaseHistory()
                // commits.
                sqlite3_exec(historyLock_, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
            }
        }
        // A regular file where a folder must be makes every write below it fail.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        if (blocker.open(QIODevice::WriteOnly)) {
            blocker.write("not a folder");
        }
        create();
    }

    // The lock goes first, since a store still waiting for it could not finish opening. All this
    // happens while the temporary folder still exists, because the members are destroyed after
    // this body has run.
    ~Harness() {
        releaseHistory();
        model.reset();
        // Wakes what still sleeps (back-offs of a destroyed model) so that it can end.
        clock.advance(1h);
        historyStoresClosed();
    }

    // Shared by the constructor and restart(). It leaves the files as they are, so a second model
    // finds what the first one wrote.
    void create() {
        PlayerModel::Parts parts;
        parts.config = loopbackConfig();
        parts.clock = &clock;
        // The model takes ownership, while the plain pointer lets tests read the calls and emit
        // events. A new model asks for a new player, which replaces the pointer; the old one must
        // not be used after restart().
        parts.createPlayer = [this]() -> std::unique_ptr<AudioPlayer> {
            auto fake = std::make_unique<FakeAudioPlayer>();
            player = fake.get();
            return fake;
        };
        // `blocker` is a regular file, so nothing can be created at a path below it.
        const QString prefs = setup_.store == Store::unwritable
                                  ? dir.filePath(QStringLiteral("blocker/preferences.ini"))
                                  : iniPath;
        if (setup_.store == Store::none) {
            // The text thrown here ends up in the model's "store unavailable" log line.
            parts.openPreferences = []() -> std::unique_ptr<Preferences> {
                throw TracedError(QStringLiteral("no preferences store"));
            };
        } else {
            // `prefs` is captured by value, as `history` is below, so the functions stay valid
            // after create() has returned. The time passed is fixed, so nothing derived from it
            // varies between runs.
            parts.openPreferences = [prefs] {
                return Preferences::openFile(prefs,
                                             QDateTime(QDate(2026, 12, 15), QTime(9, 30, 5)));
            };
        }
        const QString history = dir.filePath(setup_.historyFails ? QStringLiteral("blocker/history")
                                                                 : QStringLiteral("history"));
        parts.historyDirectory = [history] { return history; };
        // With both texts given the label is "1.0.0+1 (abc1234)", whatever GIT_COMMIT or checkout
        // surrounds the test run.
        parts.buildVersion = QStringLiteral("1.0.0+1");
        parts.buildRevision = QStringLiteral("abc1234");
        // Sets `sleep` and `network` to the fakes placed in the parts, so it has to come before
        // the parts are moved into the model.
        useFakeSystem(parts, sleep, network);
        model = std::make_unique<PlayerModel>(std::move(parts));
        // Listens from after the model's constructor, so the settings read during construction do
        // not appear in `seen`.
        topics = std::make_unique<ModelTopics>(*model);
    }

    /// Replaces the model by a new one on the same preferences and history.
    bool restart() {
        // The topics refer to the model and so go before it. The old store must be done with the
        // database before create() opens it again, hence historyStoresClosed() in between. The
        // manual clock is kept, so the new model starts at the time the old one reached.
        topics.reset();
        model.reset();
        historyStoresClosed();
        create();
        return started();
    }

    // Does nothing when no lock is held. Clearing the pointer lets the destructor call this again
    // after a test has released the lock itself.
    void releaseHistory() {
        if (historyLock_) {
            sqlite3_exec(historyLock_, "COMMIT;", nullptr, nullptr, nullptr);
            sqlite3_close(historyLock_);
            historyLock_ = nullptr;
        }
    }

    /// Waits for init() (the history store opens on its own thread).
    bool started() {
        // Runs the event loop for up to 10 s of real time, so that results from the store's thread
        // can arrive. The manual clock stands still meanwhile.
        return QTest::qWaitFor([this] { return model->isInitialized(); }, 10'000);
    }

    /// started(), then forgets the start-up's calls, lines and notifications.
    bool startedClean() {
        // The records are cleared even if start-up timed out, so the caller has to check the
        // result.
        const bool ok = started();
        player->clearCalls();
        log.clear();
        topics->clear();
        return ok;
    }

    /// play() with the fake's default handlers, then the first ready-and-playing event.
    bool playing() {
        // A finished play() leaves the model connecting; the event emitted below is what makes it
        // playing.
        if (!finishes(model->play())) {
            return false;
        }
        player->emitState(readyPlaying);
        return model->status() == PlaybackStatus::playing;
    }

    /// The value under `key` as a fresh reader of the file sees it; invalid when absent.
    QVariant stored(const QString& key) const {
        return QSettings(iniPath, QSettings::IniFormat).value(key);
    }

    QStringList lines(const QString& prefix) const { return log.startingWith(prefix); }
    // Matches a whole line, where lines() matches a prefix.
    bool logged(const QString& line) const { return log.lines().contains(line); }

    // Counts entries equal to the whole text: "setAudioSource" is recorded bare, but a volume call
    // includes its value, as in "setVolume 0.4".
    qsizetype callCount(const QString& call) const { return player->calls().count(call); }

    // Keeps the policy's order; right after start-up the first id is that of the current endpoint.
    QStringList endpointIds() const {
        QStringList ids;
        for (const RadioEndpoint& endpoint : model->failoverPolicy().endpoints()) {
            ids << endpoint.id();
        }
        return ids;
    }

    MessageCapture log;  // first, so that it sees everything the model logs
    QTemporaryDir dir;
    QString iniPath;
    // Declared before the model, which is given a pointer to it, so that it outlives the model.
    ManualClock clock;
    FakeAudioPlayer* player = nullptr;           // owned by the model
    FakeSystemSleep* sleep = nullptr;            // owned by the model
    FakeNetworkReachability* network = nullptr;  // owned by the model
    std::unique_ptr<PlayerModel> model;
    std::unique_ptr<ModelTopics> topics;

private:
    Setup setup_;
    // The connection that locks the history database; null when no lock was asked for and again
    // after releaseHistory().
    sqlite3* historyLock_ = nullptr;
};

}  // namespace

// The test functions build their own Harness, so files, time and model state do not pass from one
// to the next.
class TestPlayerModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // --- start-up and settings

    void restoresSettings_data() {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<StreamQuality>("quality");
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<double>("delay");
        QTest::addColumn<bool>("follows");
        QTest::addColumn<bool>("showVinyl");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("order");
        // What the player is told, which differs from the model's volume when muted: with
        // volume=0.4 and muted=true the model keeps 0.4 and the player gets 0.
        QTest::addColumn<double>("playerVolume");

        QTest::newRow("empty store") << "" << StreamQuality::normal << 0.7 << false << 0.0 << true
                                     << true << "system" << normalOrder << 0.7;
        // The high tier alone would give mp3_320, mp3_192, mp3_128 and aac_64 in some order with
        // the high bit rates first; the stored aac_64 is moved ahead of them.
        QTest::newRow("high quality, last played aac-64")
            << "highQuality=true\nlastEndpointId=nadaje-aac-64\n"
            << StreamQuality::high << 0.7 << false << 0.0 << true << true << "system"
            << QStringList{aac_64, mp3_320, mp3_192, mp3_128} << 0.7;
        QTest::newRow("muted at 0.4: the player starts silent")
            << "muted=true\nvolume=0.4\n"
            << StreamQuality::normal << 0.4 << true << 0.0 << true << true << "system"
            << normalOrder << 0.0;
        QTest::newRow("polish") << "languageMode=pl\n"
                                << StreamQuality::normal << 0.7 << false << 0.0 << true << true
                                << "pl" << normalOrder << 0.7;
        // A delay restored while idle stays in force until the first connection.
        QTest::newRow("every setting")
            << "highQuality=false\nvolume=0.25\nmuted=false\nrewindDelaySeconds=12.5\n"
               "rewindFollowsBuffer=false\nshowVinyl=false\nlanguageMode=en\n"
               "lastEndpointId=yrt-mp3-320\n"
            << StreamQuality::normal << 0.25 << false << 12.5 << false << false << "en"
            << QStringList{mp3_320, mp3_128, aac_64, mp3_192} << 0.25;
        // A language this program does not know follows the system.
        QTest::newRow("unknown language") << "languageMode=xx\n"
                                          << StreamQuality::normal << 0.7 << false << 0.0 << true
                                          << true << "system" << normalOrder << 0.7;
        // An id that matches no endpoint leaves the order as the quality gives it.
        QTest::newRow("unknown last endpoint") << "lastEndpointId=gone\n"
                                               << StreamQuality::normal << 0.7 << false << 0.0
                                               << true << true << "system" << normalOrder << 0.7;
        // Every value has the wrong type for its key: each falls back to its default.
        QTest::newRow("wrong types")
            << "highQuality=1\nvolume=loud\nmuted=0.4\nrewindDelaySeconds=true\n"
               "rewindFollowsBuffer=no\nautoPlayOnLaunch=yes\nshowVinyl=0\n"
               "languageMode=@ByteArray(pl)\nlastEndpointId=nadaje-aac-64, yrt-mp3-320\n"
            << StreamQuality::normal << 0.7 << false << 0.0 << true << true << "system"
            << normalOrder << 0.7;
    }
    void restoresSettings() {
        QFETCH(QString, ini);
        QFETCH(StreamQuality, quality);
        QFETCH(double, volume);
        QFETCH(bool, muted);
        QFETCH(double, delay);
        QFETCH(bool, follows);
        QFETCH(bool, showVinyl);
        QFETCH(QString, language);
        QFETCH(QStringList, order);
        QFETCH(double, playerVolume);

        Harness h({ini});
        QVERIFY(h.started());
        const PlayerModel& m = *h.model;
        QCOMPARE(m.quality(), quality);
        QCOMPARE(m.volume(), volume);
        QCOMPARE(m.muted(), muted);
        QCOMPARE(m.rewindDelaySeconds(), delay);
        QCOMPARE(m.rewindFollowsBuffer(), follows);
        // No row turns this on. The wrong-types row has "yes", which must not count as true, or
        // the model would be connecting instead of idle below.
        QCOMPARE(m.autoPlayOnLaunch(), false);
        QCOMPARE(m.showVinyl(), showVinyl);
        QCOMPARE(languageModeName(m.languageMode()), language);
        QCOMPARE(h.endpointIds(), order);
        QCOMPARE(m.currentEndpoint().id(), order.first());
        QCOMPARE(m.status(), PlaybackStatus::idle);
        QCOMPARE(m.versionLabel(), std::optional<QString>(QStringLiteral("1.0.0+1 (abc1234)")));
        // The whole list is compared, so a start-up that set the volume twice, or stopped or
        // loaded the player, would fail here.
        QCOMPARE(h.player->calls(), QStringList{QStringLiteral("setVolume %1").arg(playerVolume)});
        // The history's likes and list (loading, then loaded), then the version; the settings
        // were read before anyone could listen.
        QCOMPARE(h.topics->seen, (QStringList{"liked", "likes", "history", "history", "version"}));
    }

    void autoPlayDropsTheRestoredDelayInMemoryOnly() {
        Harness h({"autoPlayOnLaunch=true\nrewindDelaySeconds=12.5\nrewindFollowsBuffer=false\n"});
        QVERIFY(h.started());
        QVERIFY(h.logged("[player] auto play on launch enabled; starting playback"));
        // Stop, source, play is one connection. The volume comes before it, so the first sound
        // already has the restored level.
        QCOMPARE(h.player->calls(),
                 (QStringList{"setVolume 0.7", "stop", "setAudioSource", "play"}));
        QCOMPARE(h.model->status(), PlaybackStatus::connecting);
        // The connection made at start-up resets the delay to 0 and turns following back on. That
        // reset must not be written back: the file still holds 12.5 and false.
        QCOMPARE(h.model->rewindDelaySeconds(), 0.0);
        QVERIFY(h.model->rewindFollowsBuffer());
        QCOMPARE(h.stored("rewindDelaySeconds").toDouble(), 12.5);
        QCOMPARE(h.stored("rewindFollowsBuffer").toString(), QStringLiteral("false"));
    }

    void settingsWrittenAreRestoredByTheNextStart() {
        Harness h;
        QVERIFY(h.startedClean());
        PlayerModel& m = *h.model;
        QVERIFY(finishes(m.setVolume(0.3)));
        QVERIFY(finishes(m.toggleMute()));
        // Set while idle, so it is in the file before the connection below drops it in memory. The
        // auto-played start drops it again, which is why the last two checks read the file and not
        // the model.
        QVERIFY(finishes(m.setRewindDelaySeconds(20, false)));
        QVERIFY(finishes(m.setShowVinyl(false)));
        QVERIFY(finishes(m.setLanguageMode(LanguageMode::english)));
        QVERIFY(h.playing());  // stores nadaje-mp3-128
        // The model moves to a high-quality endpoint, but no playing event follows, so
        // nadaje-mp3-128 remains the stored last endpoint.
        QVERIFY(finishes(m.setQuality(StreamQuality::high)));
        QVERIFY(finishes(m.setAutoPlayOnLaunch(true)));

        QVERIFY(h.restart());
        const PlayerModel& next = *h.model;
        QCOMPARE(next.quality(), StreamQuality::high);
        QCOMPARE(next.volume(), 0.3);
        QVERIFY(next.muted());
        QVERIFY(!next.showVinyl());
        QCOMPARE(next.languageMode(), LanguageMode::english);
        QVERIFY(next.autoPlayOnLaunch());
        // The last endpoint that played comes first, then the high tier.
        QCOMPARE(h.endpointIds(), (QStringList{mp3_128, mp3_320, mp3_192, aac_64}));
        QCOMPARE(next.currentEndpoint().id(), mp3_128);
        // Mute was restored too, so the player starts at 0 although the saved volume is 0.3.
        QCOMPARE(h.player->calls().first(), QStringLiteral("setVolume 0"));
        QCOMPARE(next.status(), PlaybackStatus::connecting);  // auto-played
        QCOMPARE(h.stored("rewindDelaySeconds").toDouble(), 20.0);
        QCOMPARE(h.stored("rewindFollowsBuffer").toString(), QStringLiteral("false"));
    }

    // Without a store the listener loses only the keeping of settings: start-up runs on, with
    // the defaults.
    void withoutAPreferencesStoreValuesChangeInMemoryOnly() {
        Harness h({{}, Store::none});
        // Made before the event loop runs again. Start-up finishes through that loop, so the
        // signal cannot be missed.
        QSignalSpy initialized(h.model.get(), &PlayerModel::initialized);
        QCOMPARE(h.lines("[preferences] ").value(0),
                 QStringLiteral("[preferences] store unavailable; settings will not be kept: "
                                "no preferences store"));
        PlayerModel& m = *h.model;
        QVERIFY(!m.preferencesStore());
        QVERIFY(h.started());
        QCOMPARE(initialized.count(), 1);
        // Shows that start-up went on as far as the metadata polling.
        QCOMPARE(h.lines("[metadata] start polling every 10s ").size(), 1);
        // The model is already initialized, so this returns at once and serves to clear the
        // records before the controls are used.
        QVERIFY(h.startedClean());
        QCOMPARE(m.volume(), 0.7);
        QCOMPARE(h.player->volume(), 0.7);
        QVERIFY(!m.muted());
        QCOMPARE(m.quality(), StreamQuality::normal);
        QCOMPARE(m.currentEndpoint().id(), mp3_128);
        QVERIFY(m.showVinyl());
        QVERIFY(!m.autoPlayOnLaunch());
        QCOMPARE(m.languageMode(), LanguageMode::system);
        QCOMPARE(m.status(), PlaybackStatus::idle);

        QVERIFY(finishes(m.setVolume(0.3)));
        QVERIFY(finishes(m.toggleMute()));
        QVERIFY(finishes(m.setShowVinyl(false)));
        QVERIFY(finishes(m.setLanguageMode(LanguageMode::polish)));
        QVERIFY(finishes(m.setQuality(StreamQuality::high)));
        QVERIFY(finishes(m.setRewindDelaySeconds(30, false)));
        QCOMPARE(m.volume(), 0.3);
        QVERIFY(m.muted());
        QVERIFY(!m.showVinyl());
        QCOMPARE(m.languageMode(), LanguageMode::polish);
        // No endpoint has played, so none is moved to the front and the high tier's first one
        // becomes current.
        QCOMPARE(m.currentEndpoint().id(), mp3_320);
        QCOMPARE(m.rewindDelaySeconds(), 30.0);
        // Six controls give seven topics, because the quality change also changes the endpoint.
        QCOMPARE(h.topics->seen, (QStringList{"volume", "muted", "showVinyl", "language", "quality",
                                              "endpoint", "rewind"}));
        // The model's volume is 0.3, but it is muted, so the player stays at 0.
        QCOMPARE(h.player->volume(), 0.0);
        QVERIFY(!QFile::exists(h.iniPath));
    }

    // On purpose: a history that cannot be loaded costs the history, nothing else.
    void failedHistoryLoadDoesNotStopStartUp() {
        Harness h({"autoPlayOnLaunch=true\nvolume=0.4\n", Store::file, true});
        QVERIFY(h.started());
        QCOMPARE(h.lines("[history] loading the history failed: ").size(), 1);
        QVERIFY(h.lines("[zone-error] ").isEmpty());
        QCOMPARE(h.model->volume(), 0.4);
        QCOMPARE(h.model->versionLabel(),
                 std::optional<QString>(QStringLiteral("1.0.0+1 (abc1234)")));
        QCOMPARE(h.player->calls(),
                 (QStringList{"setVolume 0.4", "stop", "setAudioSource", "play"}));
        // The player's events are subscribed to.
        h.player->emitState(readyPlaying);
        QCOMPARE(h.model->status(), PlaybackStatus::playing);
    }

    // --- the parts together

    // The system's sleep and network sources of the parts reach playback: a drop without a
    // network waits for it and a sleep holds the connection, neither counting a failure, and
    // each connects again at once to the same endpoint.
    void systemSourcesFromThePartsReachPlayback() {
        Harness h;
        QVERIFY(h.startedClean());
        PlayerModel& m = *h.model;
        QVERIFY(h.sleep && h.network);
        QVERIFY(h.playing());
        const QString endpoint = m.currentEndpoint().id();

        // The network has to go down before the error arrives. With the network up the same error
        // would count as a failure and lead to failover.
        h.network->setOnline(false);
        h.player->emitPlaybackError(QStringLiteral("network is unreachable"));
        QCOMPARE(m.status(), PlaybackStatus::waitingForNetwork);
        // A minute passes without a new source, so no back-off timer is retrying behind the wait.
        h.clock.advance(1min);
        QCOMPARE(h.callCount("setAudioSource"), 1);
        // The clock does not move between this and the next check, so the new connection must
        // start at once, without a back-off.
        h.network->setOnline(true);
        QCOMPARE(h.callCount("setAudioSource"), 2);
        h.player->bufferAudio();
        QCOMPARE(m.status(), PlaybackStatus::playing);

        h.sleep->sleep();
        QCOMPARE(m.status(), PlaybackStatus::reconnecting);
        // The connection is given up for the sleep; waking makes a new source, the third, again
        // without moving the clock.
        QVERIFY(!m.timeShiftSource());
        h.sleep->wake();
        QCOMPARE(h.callCount("setAudioSource"), 3);
        QCOMPARE(m.currentEndpoint().id(), endpoint);
        QCOMPARE(m.failoverPolicy().consecutiveFailures(), 0);
        QCOMPARE(h.lines("[player] failover after error: "), QStringList());
    }

    // The transport works from the first event: a play during a slow history open plays,
    // and the settings restored later do not undo the connection.
    void controlsWorkWhileTheHistoryOpens() {
        Harness h({"volume=0.4\nhighQuality=true\nlastEndpointId=yrt-mp3-192\n", Store::file, false,
                   true});
        PlayerModel& m = *h.model;
        // The lock is still held, so start-up cannot have finished. The volume and the last
        // endpoint must already be in force, because the play() below connects with them.
        QVERIFY(!m.isInitialized());
        QCOMPARE(m.volume(), 0.4);
        QCOMPARE(h.player->volume(), 0.4);
        QVERIFY(finishes(m.play()));
        h.player->bufferAudio();
        QCOMPARE(m.status(), PlaybackStatus::playing);
        QCOMPARE(m.currentEndpoint().id(), mp3_192);
        QVERIFY(finishes(m.toggleMute()));
        QCOMPARE(h.player->volume(), 0.0);
        QVERIFY(!m.isInitialized());

        // From here on the restored settings must not override what was done meanwhile: the file
        // has no mute, but the model stays muted.
        h.releaseHistory();
        QVERIFY(h.started());
        QCOMPARE(m.status(), PlaybackStatus::playing);
        QCOMPARE(m.currentEndpoint().id(), mp3_192);
        QCOMPARE(m.quality(), StreamQuality::high);
        QVERIFY(m.muted());
        QCOMPARE(h.player->volume(), 0.0);
        // The log has not been cleared since construction, so one line means that the end of
        // start-up did not connect a second time.
        QCOMPARE(h.lines("[player] connect generation=").size(), 1);
    }

    // A disk that refuses a write must not cost the listener the control they used.
    void failedWriteStillApplies_data() {
        QTest::addColumn<QString>("control");
        // The preference key named in the expected log line. It can differ from the control: the
        // rewind row looks for rewindFollowsBuffer.
        QTest::addColumn<QString>("key");

        QTest::newRow("volume") << "volume"
                                << "volume";
        QTest::newRow("mute") << "mute"
                              << "muted";
        QTest::newRow("quality") << "quality"
                                 << "highQuality";
        QTest::newRow("rewind") << "rewind"
                                << "rewindFollowsBuffer";
        QTest::newRow("record") << "showVinyl"
                                << "showVinyl";
        QTest::newRow("auto play") << "autoPlay"
                                   << "autoPlayOnLaunch";
        QTest::newRow("language") << "language"
                                  << "languageMode";
    }
    void failedWriteStillApplies() {
        QFETCH(QString, control);
        QFETCH(QString, key);

        Harness h({{}, Store::unwritable});
        QVERIFY(h.started());
        PlayerModel& m = *h.model;
        QVERIFY(h.playing());
        h.clock.advance(30s);
        h.log.clear();
        h.player->clearCalls();
        h.topics->clear();

        // The second round uses a different value, so a control that sticks after its first failed
        // write is caught as well.
        for (int round = 0; round < 2; ++round) {
            if (control == QLatin1String("volume")) {
                QVERIFY(finishes(m.setVolume(round == 0 ? 0.3 : 0.6)));
                QCOMPARE(h.player->volume(), round == 0 ? 0.3 : 0.6);
            } else if (control == QLatin1String("mute")) {
                QVERIFY(finishes(m.toggleMute()));
                // Unmuting brings back the default volume of 0.7, as the ini text is empty.
                QCOMPARE(h.player->volume(), round == 0 ? 0.0 : 0.7);
            } else if (control == QLatin1String("quality")) {
                const auto tier = round == 0 ? StreamQuality::high : StreamQuality::normal;
                QVERIFY(finishes(m.setQuality(tier)));
                QCOMPARE(m.quality(), tier);
                QCOMPARE(m.currentEndpoint().id(), round == 0 ? mp3_320 : mp3_128);
                // The player must hold the new connection's source and not the one before the
                // change. The cast gives both sides of QCOMPARE the same pointer type.
                QCOMPARE(h.player->source(), static_cast<AudioSource*>(m.timeShiftSource()));
            } else if (control == QLatin1String("rewind")) {
                QVERIFY(finishes(m.cycleRewindDelay()));
                QCOMPARE(m.rewindDelaySeconds(), round == 0 ? 15.0 : 0.0);
                // Counted from clearCalls() above: a step of the delay loads a new source, so
                // there is one after the first round and two after the second.
                QCOMPARE(h.player->calls().count("setAudioSource"), round + 1);
                // Brings the model back to playing before the next round.
                h.player->bufferAudio();
            } else if (control == QLatin1String("showVinyl")) {
                QVERIFY(finishes(m.setShowVinyl(round != 0)));
                QCOMPARE(m.showVinyl(), round != 0);
            } else if (control == QLatin1String("autoPlay")) {
                QVERIFY(finishes(m.setAutoPlayOnLaunch(round == 0)));
                QCOMPARE(m.autoPlayOnLaunch(), round == 0);
            } else {
                const LanguageMode mode = round == 0 ? LanguageMode::polish : LanguageMode::english;
                QVERIFY(finishes(m.setLanguageMode(mode)));
                QCOMPARE(m.languageMode(), mode);
            }
            // The topics are not cleared between rounds, so this asks for at least one
            // notification after the first and two after the second.
            QVERIFY(h.topics->count() > round);
        }
        // Two rounds of use but one line: while the disk keeps failing, the message for a key is
        // not repeated.
        QCOMPARE(
            h.lines(QStringLiteral("[preferences] write failed key=%1: ").arg(key)),
            QStringList{QStringLiteral("[preferences] write failed key=%1: AccessError").arg(key)});
    }

    // --- lifecycle

    void disposeSilencesTheModel() {
        Harness h;
        QVERIFY(h.startedClean());
        PlayerModel& m = *h.model;
        QVERIFY(h.playing());
        // A QPointer turns null when its object is deleted, so the test can watch the source
        // without owning it.
        const QPointer<TimeShiftAudioSource> source = m.timeShiftSource();
        h.topics->clear();

        m.dispose();
        QVERIFY(m.isDisposed());
        QVERIFY(h.player->isDisposed());
        QVERIFY(!m.timeShiftSource());
        // The model lets go of the source at once, but its deletion may need the event loop, hence
        // the retrying check.
        QTRY_VERIFY(!source);
        // Controls used after dispose() must still finish, or their callers would wait forever;
        // the zero topic count below shows that they announce nothing.
        QVERIFY(finishes(m.setVolume(0.2)));
        QVERIFY(finishes(m.setShowVinyl(false)));
        // The history store is closed and released by now; typing or clearing must not reach it.
        QVERIFY(finishes(m.setHistorySearchQuery(QStringLiteral("14:30"))));
        QVERIFY(finishes(m.clearHistory()));
        h.player->emitState({true, ProcessingState::buffering});
        h.player->emitPlaybackError(QStringLiteral("late"));
        // Gives any timer left behind by the model a chance to fire before the topics are counted.
        h.clock.advance(5s);
        QCOMPARE(h.topics->count(), 0);
        QVERIFY(!h.logged("[player] playback event error: late"));

        // A second dispose() must not reach the player again.
        m.dispose();
        QCOMPARE(h.callCount("dispose"), 1);
    }
};

// Creates a QCoreApplication, which gives the waits their event loop without needing a display.
QTEST_GUILESS_MAIN(TestPlayerModel)
#include "tst_player_model.moc"
