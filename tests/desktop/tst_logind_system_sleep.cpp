/*
 * Plays the login manager on a private D-Bus daemon and checks how its sleep signal is received.
 * FakeLogind owns the service name and emits PrepareForSleep on one connection; LogindSystemSleep
 * listens on another connection to the same bus and turns it into sleep and wake signals. One test
 * follows these through a whole PlayerModel, one adds a second sender, and one has no bus to
 * connect to. The connections carry different names because QtDBus looks connections up by name.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>

#include "async/manual_clock.h"
#include "audio/time_shift_audio_source.h"
#include "ci_skip.h"
#include "desktop/logind_system_sleep.h"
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

/// The login manager as far as the player hears it: the name and the sleep signal.
class FakeLogind {
public:
    explicit FakeLogind(QDBusConnection bus) : bus_(std::move(bus)) {}

    // Takes the login manager's name on the bus; false when the bus is not connected or the name
    // cannot be had. An instance that never calls this is just another sender, which is how the
    // impostor is made.
    bool registered() {
        return bus_.isConnected() &&
               bus_.registerService(QString::fromLatin1(LogindSystemSleep::serviceName));
    }

    /// Emits PrepareForSleep(start) and waits until the bus has taken it.
    bool prepareForSleep(bool start) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QString::fromLatin1(LogindSystemSleep::objectPath),
                                       QString::fromLatin1(LogindSystemSleep::interfaceName),
                                       QStringLiteral("PrepareForSleep"));
        // The one argument is true before the sleep and false after the wake.
        signal << start;
        // send() only queues the message, so success here does not yet mean that the bus has it.
        if (!bus_.send(signal)) {
            return false;
        }
        // A call answered after the signal: the bus has routed the signal by then.
        return bus_.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }

private:
    QDBusConnection bus_;
};

}  // namespace

class TstLogindSystemSleep : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The login manager's sleep and wake reach a playing model: the download stops before the
    // sleep and the same endpoint connects again after it, with no failure counted.
    void sleepAndWakeOfThePlayingModel() {
        PrivateBus bus;
        if (bus.address.isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("no dbus-daemon to run a private bus");
        }
        FakeLogind logind(bus.connect(QStringLiteral("fake-logind")));
        QVERIFY(logind.registered());
        const QDBusConnection system = bus.connect(QStringLiteral("kov-system"));
        QVERIFY(system.isConnected());

        // Created before the model, so the log covers the model's whole life.
        MessageCapture log;
        QTemporaryDir dir;
        ManualClock clock;
        // Filled in through testModelParts and not deleted here; it is used only while the model
        // lives.
        FakeAudioPlayer* player = nullptr;
        PlayerModel::Parts parts = testModelParts(loopbackConfig(), clock, dir.path(), &player);
        // Copies of a QDBusConnection share one underlying connection, so capturing it by value is
        // enough for a listener the model creates later.
        parts.createSystemSleep = [system] { return std::make_unique<LogindSystemSleep>(system); };
        auto model = std::make_unique<PlayerModel>(std::move(parts));
        QVERIFY(QTest::qWaitFor([&] { return model->isInitialized(); }, 10'000));
        QVERIFY(finishes(model->play()));
        // play() alone does not reach the playing status; the fake player has to report buffered
        // audio first.
        player->bufferAudio();
        QCOMPARE(model->status(), PlaybackStatus::playing);
        const QString endpoint = model->currentEndpoint().id();
        // From here the list holds only what the sleep causes, which lets it be compared whole
        // with a single "stop".
        player->clearCalls();

        QVERIFY(logind.prepareForSleep(true));
        QTRY_COMPARE(model->status(), PlaybackStatus::reconnecting);
        QCOMPARE(player->calls(), QStringList{"stop"});
        QVERIFY(!model->timeShiftSource());
        QCOMPARE(log.startingWith(QStringLiteral("[player] system going to sleep")),
                 QStringList{"[player] system going to sleep; stopping endpoint=" + endpoint});

        QVERIFY(logind.prepareForSleep(false));
        // The earlier "stop" is still in the list, so the new source is counted instead: exactly
        // one reconnect.
        QTRY_COMPARE(player->calls().count(QStringLiteral("setAudioSource")), 1);
        QCOMPARE(model->currentEndpoint().id(), endpoint);
        QCOMPARE(model->timeShiftSource()->uri(), model->currentEndpoint().url());
        QCOMPARE(log.startingWith(QStringLiteral("[player] system woke up")),
                 QStringList{"[player] system woke up; reconnecting endpoint=" + endpoint});
        player->bufferAudio();
        QCOMPARE(model->status(), PlaybackStatus::playing);
        // Stopping for a sleep must not look like an endpoint failure, or the model could move on
        // to another endpoint.
        QCOMPARE(model->failoverPolicy().consecutiveFailures(), 0);
        QCOMPARE(log.startingWith(QStringLiteral("[player] failover after error")), QStringList());

        // The model goes first, while the clock and the directory it was given still exist; the
        // clock moves on before the stores are checked.
        model.reset();
        clock.advance(1h);
        QVERIFY(historyStoresClosed());
    }

    // Only the login manager is heard: the same signal from another sender changes nothing.
    void anotherSenderIsNotHeard() {
        PrivateBus bus;
        if (bus.address.isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("no dbus-daemon to run a private bus");
        }
        FakeLogind logind(bus.connect(QStringLiteral("fake-logind")));
        QVERIFY(logind.registered());
        FakeLogind impostor(bus.connect(QStringLiteral("impostor")));
        LogindSystemSleep sleep(bus.connect(QStringLiteral("kov-system")));
        QVERIFY(sleep.isListening());
        QStringList heard;
        connect(&sleep, &SystemSleep::aboutToSleep, this, [&] { heard << "sleep"; });
        connect(&sleep, &SystemSleep::wokeUp, this, [&] { heard << "wake"; });

        // The impostor's signal is routed before the real one is sent. Had it been heard, the list
        // would start with "sleep", so waiting for exactly "wake" also proves that it was ignored.
        QVERIFY(impostor.prepareForSleep(true));
        QVERIFY(logind.prepareForSleep(false));
        QTRY_COMPARE(heard, QStringList{"wake"});
        QVERIFY(logind.prepareForSleep(true));
        QTRY_COMPARE(heard, (QStringList{"wake", "sleep"}));
    }

    // No system bus (a container, a minimal session): one line says so, and nothing is heard.
    void withoutASystemBusItSaysSoOnce() {
        MessageCapture log;
        const QString name = QStringLiteral("no-system-bus");
        {
            LogindSystemSleep sleep(
                QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name));
            QVERIFY(!sleep.isListening());
        }
        // Done after the inner scope, when the listener and its copy of the connection are gone;
        // QtDBus keeps the name until it is disconnected.
        QDBusConnection::disconnectFromBus(name);
        const QStringList lines =
            log.startingWith(QStringLiteral("[desktop] sleep and wake not followed: "));
        // Counted by the prefix that precedes the reason, so a second line with another reason
        // would be noticed too.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(
                     QStringLiteral("[desktop] sleep and wake not followed: no system bus")),
                 qPrintable(lines[0]));
    }
};

QTEST_GUILESS_MAIN(TstLogindSystemSleep)
#include "tst_logind_system_sleep.moc"
