#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>
#include <utility>

#include "async/manual_clock.h"
#include "async/start_detached.h"
#include "ci_skip.h"
#include "desktop/application_id.h"
#include "desktop/track_notifier.h"
#include "history_close.h"
#include "loopback_config.h"
#include "message_capture.h"
#include "model_parts.h"
#include "player/player_model.h"
#include "png_bytes.h"
#include "private_bus.h"
#include "refresh_lines.h"
#include "station_answers.h"
#include "task_state.h"
#include "test_http_server.h"
#include "ui/cover_image_loader.h"

using namespace std::chrono_literals;
using namespace station;

namespace {

/// One Notify as the service received it.
struct Shown {
    QString appName;
    uint replacesId;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout;
};

/// The notification service as a desktop runs it: Notify answers a new id, or the id it was
/// asked to replace.
class FakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit FakeNotifications(QDBusConnection bus) : bus_(std::move(bus)) {}

    bool registered() {
        return bus_.isConnected() &&
               bus_.registerObject(QString::fromLatin1(TrackNotifier::objectPath), this,
                                   QDBusConnection::ExportAllSlots) &&
               bus_.registerService(QString::fromLatin1(TrackNotifier::serviceName));
    }

    QList<Shown> shown;
    /// Keeps the answers back until answerHeld().
    bool holdAnswers = false;

    void answerHeld() {
        for (const auto& [call, id] : std::exchange(held_, {})) {
            bus_.send(call.createReply(id));
        }
    }

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        shown << Shown{appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout};
        const uint id = replacesId != 0 ? replacesId : ++lastId_;
        if (holdAnswers) {
            setDelayedReply(true);
            held_ << std::pair{message(), id};
        }
        return id;
    }

private:
    QDBusConnection bus_;
    uint lastId_ = 40;
    QList<std::pair<QDBusMessage, uint>> held_;
};

/// A model whose now-playing service is a loopback server ("Song" by "Band" on air, with a
/// cover), a notification service and the notifier on a private session bus.
struct Station {
    Station() {
        listening = server.listen();
        onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        server.setRoute("/ws/2/release",
                        json(release(QStringLiteral("abc-1"), QStringLiteral("Song"))));
        server.setRoute("/covers.php", json(noCovers));
        model = std::make_unique<PlayerModel>(
            testModelParts(metadataServicesAt(server.url(QString())), clock, dir.path()));
        if (!bus.address.isEmpty()) {
            service = std::make_unique<FakeNotifications>(bus.connect(QStringLiteral("service")));
        }
    }

    ~Station() {
        notifier.reset();
        model.reset();
        clock.advance(1h);
        historyStoresClosed();
    }

    /// Both refreshes of the start have ended; the notifier listens from then on.
    bool started(bool withService = true) {
        if (!listening || !refreshed(QStringLiteral("init")) ||
            !refreshed(QStringLiteral("immediate")) || (withService && !service->registered())) {
            return false;
        }
        notifier = std::make_unique<TrackNotifier>(model->audible(), model->settings(),
                                                   bus.connect(QStringLiteral("player")), &covers);
        return true;
    }

    void onAir(const QByteArray& body, const QByteArray& releases = noReleases) {
        server.setRoute("/player/getRds", json(body));
        server.setRoute("/ws/2/release", json(releases));
    }

    /// Puts `body` on air and waits until the model has heard it.
    bool next(const QByteArray& body, const QByteArray& releases = noReleases) {
        onAir(body, releases);
        const QString trigger = QStringLiteral("next#%1").arg(++refreshes);
        startDetached(model->refreshMetadata(trigger));
        return refreshed(trigger);
    }

    /// Waits for the refresh `trigger` to end; a cover lookup may wait for its turn on the
    /// clock, so the clock moves on a second at a time meanwhile.
    bool refreshed(const QString& trigger) {
        const auto ended = [&] { return refreshEnded(log.lines(), trigger); };
        for (int step = 0; step < 20; ++step) {
            if (QTest::qWaitFor(ended, 200)) {
                return true;
            }
            clock.advance(1s);
        }
        return false;
    }

    /// Lets the bus carry what was sent and answered.
    void settle() { QTest::qWait(50); }

    MessageCapture log;
    TestHttpServer server;
    bool listening = false;
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 6, 1), QTime(12, 0))};
    PrivateBus bus;
    std::unique_ptr<PlayerModel> model;
    CoverImageLoader covers{nullptr, dir.filePath(QStringLiteral("covers"))};
    std::unique_ptr<FakeNotifications> service;
    std::unique_ptr<TrackNotifier> notifier;
    int refreshes = 0;
};

}  // namespace

class TstTrackNotifier : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Off by default; once on, each new track shows its title and artist, the artist's markup
    // characters escaped, each replacing the one before; an announcement shows nothing.
    void eachTrackReplacesTheLastWhileTheSettingIsOn() {
        Station s;
        if (s.bus.address.isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("no dbus-daemon to run a private bus");
        }
        QVERIFY(s.started());
        QVERIFY(!s.model->trackNotifications());
        QVERIFY(s.next(rds(QStringLiteral("Quiet"), QStringLiteral("Nobody"))));
        s.settle();
        QCOMPARE(s.service->shown.size(), 0);

        QVERIFY(finishes(s.model->setTrackNotifications(true)));
        QVERIFY(s.next(
            rds(QStringLiteral("Rock <b>& Roll</b>"), QStringLiteral("Tom & <i>Jerry</i>"))));
        QTRY_COMPARE(s.service->shown.size(), 1);
        const Shown first = s.service->shown[0];
        QCOMPARE(first.appName, QStringLiteral("KOV Station"));
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.appIcon, applicationId());
        QCOMPARE(first.summary, QStringLiteral("Rock <b>& Roll</b>"));
        QCOMPARE(first.body, QStringLiteral("Tom &amp; &lt;i&gt;Jerry&lt;/i&gt;"));
        QCOMPARE(first.actions, QStringList());
        QCOMPARE(first.hints, (QVariantMap{{QStringLiteral("desktop-entry"), applicationId()}}));
        QCOMPARE(first.expireTimeout, -1);
        QTRY_COMPARE(s.log.startingWith(QStringLiteral("[desktop] track notification shown")),
                     QStringList{"[desktop] track notification shown id=41"});

        // The station's own announcement is not a track.
        QVERIFY(s.next(rds(QStringLiteral("Radio KOV"), QStringLiteral("Radio KOV"))));
        QVERIFY(!s.model->currentTrackKey());
        s.settle();
        QCOMPARE(s.service->shown.size(), 1);

        QVERIFY(s.next(rds(QStringLiteral("Second"), QStringLiteral("Band"))));
        QTRY_COMPARE(s.service->shown.size(), 2);
        QCOMPARE(s.service->shown[1].replacesId, 41u);
        QCOMPARE(s.service->shown[1].summary, QStringLiteral("Second"));
        QCOMPARE(s.service->shown[1].body, QStringLiteral("Band"));

        QVERIFY(finishes(s.model->setTrackNotifications(false)));
        QVERIFY(s.next(rds(QStringLiteral("Third"), QStringLiteral("Band"))));
        s.settle();
        QCOMPARE(s.service->shown.size(), 2);
        QCOMPARE(s.log.startingWith(QStringLiteral("[desktop] track notifications not shown")),
                 QStringList());
    }

    // Two tracks before the service answers the first: the second waits for the id, so the
    // desktop never holds two.
    void aTrackDuringASendWaitsForItsId() {
        Station s;
        if (s.bus.address.isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("no dbus-daemon to run a private bus");
        }
        QVERIFY(s.started());
        QVERIFY(finishes(s.model->setTrackNotifications(true)));
        s.service->holdAnswers = true;
        QVERIFY(s.next(rds(QStringLiteral("One"), QStringLiteral("Band"))));
        QTRY_COMPARE(s.service->shown.size(), 1);
        QVERIFY(s.next(rds(QStringLiteral("Two"), QStringLiteral("Band"))));
        QVERIFY(s.next(rds(QStringLiteral("Three"), QStringLiteral("Band"))));
        s.settle();
        QCOMPARE(s.service->shown.size(), 1);

        s.service->holdAnswers = false;
        s.service->answerHeld();
        QTRY_COMPARE(s.service->shown.size(), 2);
        QCOMPARE(s.service->shown[1].replacesId, 41u);
        QCOMPARE(s.service->shown[1].summary, QStringLiteral("Three"));
        s.settle();
        QCOMPARE(s.service->shown.size(), 2);
    }

    // No service on the bus, or no bus: said once, and the tracks go on being heard.
    void withoutAServiceItSaysSoOnce_data() {
        QTest::addColumn<bool>("busConnected");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no service") << true
                                    << "[desktop] track notifications not shown: "
                                       "org.freedesktop.DBus.Error.ServiceUnknown";
        QTest::newRow("no session bus")
            << false << "[desktop] track notifications not shown: no session bus";
    }
    void withoutAServiceItSaysSoOnce() {
        QFETCH(bool, busConnected);
        QFETCH(QString, reason);
        Station s;
        if (s.bus.address.isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("no dbus-daemon to run a private bus");
        }
        QVERIFY(s.started(false));
        const QString name = QStringLiteral("no-session-bus");
        if (!busConnected) {
            s.notifier = std::make_unique<TrackNotifier>(
                s.model->audible(), s.model->settings(),
                QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name));
        }
        QVERIFY(finishes(s.model->setTrackNotifications(true)));
        QVERIFY(s.next(rds(QStringLiteral("One"), QStringLiteral("Band"))));
        QTRY_COMPARE(s.log.startingWith(QStringLiteral("[desktop] track notifications")).size(), 1);
        QVERIFY(s.next(rds(QStringLiteral("Two"), QStringLiteral("Band"))));
        s.settle();
        const QStringList lines =
            s.log.startingWith(QStringLiteral("[desktop] track notifications"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(reason), qPrintable(lines[0]));
        QCOMPARE(s.model->nowPlaying().title(), QStringLiteral("Two"));
        s.notifier.reset();
        QDBusConnection::disconnectFromBus(name);
    }

    // A cover that loads after the track changed replaces the notification once more, with
    // the picture as a file of the notifier's own.
    void theCoverFollowsOnceLoaded() {
        Station s;
        if (s.bus.address.isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("no dbus-daemon to run a private bus");
        }
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(QColor(200, 30, 60));
        s.server.setRoute("/release/beef-2/front-500",
                          TestHttpServer::Route::fixed(pngBytes(picture))
                              .withHeader("Content-Type", "image/png"));
        QVERIFY(s.started());
        QVERIFY(finishes(s.model->setTrackNotifications(true)));
        QVERIFY(s.next(rds(QStringLiteral("Lit"), QStringLiteral("Band")),
                       release(QStringLiteral("beef-2"), QStringLiteral("Lit"))));
        QTRY_VERIFY(!s.service->shown.isEmpty() &&
                    s.service->shown.last().hints.contains(QStringLiteral("image-path")));
        s.settle();
        const QList<Shown> shown = s.service->shown;
        QCOMPARE(shown.size(), 2);
        QVERIFY(!shown[0].hints.contains(QStringLiteral("image-path")));
        QCOMPARE(shown[1].replacesId, 41u);
        QCOMPARE(shown[1].summary, QStringLiteral("Lit"));
        const QString file = shown[1].hints.value(QStringLiteral("image-path")).toString();
        const QImage sent(file);
        QCOMPARE(sent.size(), picture.size());
        QCOMPARE(sent.pixelColor(4, 4), QColor(200, 30, 60));

        // The next track without a cover: no picture, and the old one is not shown with it.
        QVERIFY(s.next(rds(QStringLiteral("Plain"), QStringLiteral("Band"))));
        QTRY_COMPARE(s.service->shown.size(), 3);
        QVERIFY(!s.service->shown[2].hints.contains(QStringLiteral("image-path")));
    }
};

QTEST_GUILESS_MAIN(TstTrackNotifier)
#include "tst_track_notifier.moc"
