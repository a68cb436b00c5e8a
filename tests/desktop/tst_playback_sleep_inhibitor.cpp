#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>
#include <utility>

#include "async/manual_clock.h"
#include "ci_skip.h"
#include "desktop/playback_sleep_inhibitor.h"
#include "fake_audio_player.h"
#include "history_close.h"
#include "loopback_config.h"
#include "message_capture.h"
#include "model_parts.h"
#include "player/player_model.h"
#include "private_bus.h"
#include "task_state.h"

using namespace std::chrono_literals;

namespace {

/// The login manager's Inhibit as the real one keeps it: each lock is the write end of a pipe
/// whose read end the manager watches; the lock ends when every copy of the write end is closed.
class FakeLoginManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    explicit FakeLoginManager(QDBusConnection bus) : bus_(std::move(bus)) {}
    ~FakeLoginManager() override {
        for (const int fd : readEnds_) {
            ::close(fd);
        }
    }

    bool registered() {
        return bus_.isConnected() &&
               bus_.registerObject(QString::fromLatin1(PlaybackSleepInhibitor::objectPath), this,
                                   QDBusConnection::ExportAllSlots) &&
               bus_.registerService(QString::fromLatin1(PlaybackSleepInhibitor::serviceName));
    }

    /// Each call's (what, who, why, mode).
    QList<QStringList> calls;
    /// Answers with this error instead of a lock.
    QString refusal;
    /// Keeps the answers back until answerHeld().
    bool holdAnswers = false;

    /// Sends the answers kept back.
    void answerHeld() {
        for (const QDBusMessage& call : std::exchange(held_, {})) {
            bus_.send(call.createReply(QVariant::fromValue(newLock())));
        }
    }

    int locksGiven() const { return int(readEnds_.size()); }
    /// The locks given whose holders have all closed them.
    int locksEnded() const {
        int ended = 0;
        for (const int fd : readEnds_) {
            pollfd watched{fd, POLLIN, 0};
            if (::poll(&watched, 1, 0) == 1 && (watched.revents & POLLHUP) != 0) {
                ++ended;
            }
        }
        return ended;
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        calls << QStringList{what, who, why, mode};
        if (!refusal.isEmpty()) {
            sendErrorReply(QDBusError::AccessDenied, refusal);
            return {};
        }
        if (holdAnswers) {
            setDelayedReply(true);
            held_ << message();
            return {};
        }
        return newLock();
    }

private:
    QDBusUnixFileDescriptor newLock() {
        int ends[2];
        if (::pipe(ends) != 0) {
            qFatal("pipe failed");
        }
        readEnds_ << ends[0];
        // The descriptor object keeps a copy of its own; the reply carries that one.
        QDBusUnixFileDescriptor lock(ends[1]);
        ::close(ends[1]);
        return lock;
    }

    QDBusConnection bus_;
    QList<int> readEnds_;
    QList<QDBusMessage> held_;
};

const QStringList inhibitArguments{QStringLiteral("sleep"), QStringLiteral("KOV Station"),
                                   QStringLiteral("Playing Radio KOV"), QStringLiteral("block")};

/// A playing model's status, the fake login manager and the inhibitor on a private bus.
struct Setup {
    Setup() {
        if (bus.address.isEmpty()) {
            return;
        }
        logind = std::make_unique<FakeLoginManager>(bus.connect(QStringLiteral("fake-logind")));
        model = std::make_unique<PlayerModel>(
            testModelParts(loopbackConfig(), clock, dir.path(), &player));
    }
    ~Setup() {
        inhibitor.reset();
        model.reset();
        clock.advance(1h);
        // The disposed model closes its history without waiting: the close must end before
        // the test does.
        historyStoresClosed();
    }

    bool started() {
        if (!logind || !logind->registered() ||
            !QTest::qWaitFor([&] { return model->isInitialized(); }, 10'000)) {
            return false;
        }
        inhibitor = std::make_unique<PlaybackSleepInhibitor>(
            model->playback(), bus.connect(QStringLiteral("kov-system")));
        return true;
    }

    bool playing() {
        if (!finishes(model->play())) {
            return false;
        }
        player->bufferAudio();
        return model->status() == PlaybackStatus::playing;
    }

    PrivateBus bus;
    QTemporaryDir dir;
    ManualClock clock;
    FakeAudioPlayer* player = nullptr;
    std::unique_ptr<FakeLoginManager> logind;
    std::unique_ptr<PlayerModel> model;
    std::unique_ptr<PlaybackSleepInhibitor> inhibitor;
};

}  // namespace

class TstPlaybackSleepInhibitor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One lock from the first sound to the pause, kept through buffering and a reconnect; the
    // next play takes a new one, and the end of the program gives it back.
    void heldWhilePlayingReleasedOnPauseAndAtTheEnd() {
        MessageCapture log;
        Setup s;
        if (s.bus.address.isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("no dbus-daemon to run a private bus");
        }
        QVERIFY(s.started());
        QVERIFY(s.logind->calls.isEmpty());

        QVERIFY(s.playing());
        QTRY_VERIFY(s.inhibitor->isHeld());
        QCOMPARE(s.logind->calls, QList<QStringList>{inhibitArguments});
        QCOMPARE(log.startingWith(QStringLiteral("[desktop] sleep lock")),
                 QStringList{"[desktop] sleep lock taken while playing"});

        s.player->emitState(PlayerState{true, ProcessingState::buffering});
        QCOMPARE(s.model->status(), PlaybackStatus::buffering);
        s.player->bufferAudio();
        s.player->emitPlaybackError(QStringLiteral("connection reset"));
        QCOMPARE(s.model->status(), PlaybackStatus::reconnecting);
        s.clock.advance(1min);
        QTRY_COMPARE(s.player->calls().count(QStringLiteral("setAudioSource")), 2);
        s.player->bufferAudio();
        QCOMPARE(s.model->status(), PlaybackStatus::playing);
        QTest::qWait(50);
        QCOMPARE(s.logind->calls.size(), 1);
        QCOMPARE(s.logind->locksEnded(), 0);

        QVERIFY(finishes(s.model->pause()));
        QVERIFY(!s.inhibitor->isHeld());
        QTRY_COMPARE(s.logind->locksEnded(), 1);
        QCOMPARE(log.startingWith(QStringLiteral("[desktop] sleep lock released")).size(), 1);

        QVERIFY(s.playing());
        QTRY_VERIFY(s.inhibitor->isHeld());
        QCOMPARE(s.logind->calls, (QList<QStringList>{inhibitArguments, inhibitArguments}));
        QCOMPARE(s.logind->locksEnded(), 1);

        s.inhibitor.reset();
        QTRY_COMPARE(s.logind->locksEnded(), 2);
    }

    // The sound stops while Inhibit is on its way: the lock that arrives late is given back at
    // once, and the pause does not leave the machine held awake.
    void aLockArrivingAfterThePauseIsGivenBack() {
        Setup s;
        if (s.bus.address.isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("no dbus-daemon to run a private bus");
        }
        QVERIFY(s.started());
        s.logind->holdAnswers = true;
        QVERIFY(s.playing());
        QTRY_COMPARE(s.logind->calls.size(), 1);
        // Buffering and back while the call is out: still one call.
        s.player->emitState(PlayerState{true, ProcessingState::buffering});
        s.player->bufferAudio();
        QVERIFY(finishes(s.model->pause()));

        s.logind->answerHeld();
        QTRY_COMPARE(s.logind->locksEnded(), 1);
        QVERIFY(!s.inhibitor->isHeld());
        QCOMPARE(s.logind->calls.size(), 1);
    }

    // A refusal is logged and the radio plays on; it is not asked again until the next play.
    void aRefusalIsLoggedAndPlaybackGoesOn() {
        MessageCapture log;
        Setup s;
        if (s.bus.address.isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("no dbus-daemon to run a private bus");
        }
        QVERIFY(s.started());
        s.logind->refusal = QStringLiteral("not <b>allowed</b>");
        QVERIFY(s.playing());
        QTRY_COMPARE(log.startingWith(QStringLiteral("[desktop] sleep lock refused")).size(), 1);
        QCOMPARE(log.startingWith(QStringLiteral("[desktop] sleep lock refused")),
                 QStringList{"[desktop] sleep lock refused: "
                             "org.freedesktop.DBus.Error.AccessDenied (not <b>allowed</b>)"});
        QVERIFY(!s.inhibitor->isHeld());
        QCOMPARE(s.model->status(), PlaybackStatus::playing);
        s.player->emitState(PlayerState{true, ProcessingState::buffering});
        s.player->bufferAudio();
        QTest::qWait(50);
        QCOMPARE(s.logind->calls.size(), 1);

        s.logind->refusal.clear();
        QVERIFY(finishes(s.model->pause()));
        QVERIFY(s.playing());
        QTRY_VERIFY(s.inhibitor->isHeld());
        QCOMPARE(s.logind->calls.size(), 2);
    }

    // No system bus (a container, a minimal session): one line says so, and playing goes on.
    void withoutASystemBusItSaysSoOnce() {
        MessageCapture log;
        Setup s;
        if (s.bus.address.isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("no dbus-daemon to run a private bus");
        }
        QVERIFY(s.logind->registered());
        QVERIFY(QTest::qWaitFor([&] { return s.model->isInitialized(); }, 10'000));
        const QString name = QStringLiteral("no-system-bus");
        s.inhibitor = std::make_unique<PlaybackSleepInhibitor>(
            s.model->playback(),
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name));
        QVERIFY(s.playing());
        QVERIFY(finishes(s.model->pause()));
        QVERIFY(s.playing());
        s.inhibitor.reset();
        QDBusConnection::disconnectFromBus(name);

        const QStringList lines = log.startingWith(QStringLiteral("[desktop] sleep"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(
                     QStringLiteral("[desktop] sleep not held off while playing: no system bus")),
                 qPrintable(lines[0]));
        QVERIFY(s.logind->calls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstPlaybackSleepInhibitor)
#include "tst_playback_sleep_inhibitor.moc"
