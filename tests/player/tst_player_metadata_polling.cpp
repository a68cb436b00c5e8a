#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "async/manual_clock.h"
#include "async/start_detached.h"
#include "fake_audio_player.h"
#include "history_close.h"
#include "loopback_config.h"
#include "message_capture.h"
#include "model_parts.h"
#include "model_topics.h"
#include "player/player_model.h"
#include "refresh_lines.h"
#include "station_answers.h"
#include "test_http_server.h"

using namespace std::chrono_literals;

using Route = TestHttpServer::Route;
Q_DECLARE_METATYPE(TestHttpServer::Route)

namespace {

using namespace station;

/// Each model gets its own day: the music-database request spacing is shared by the whole
/// process and keeps the turns of the models before it, on their clocks.
QDateTime freshStart() {
    static int day = 0;
    return QDateTime(QDate(2026, 1, 1), QTime(12, 0)).addDays(++day);
}

/// A model on a fake player and a manual clock whose station site, cover service, music
/// database and cover archive are all one loopback server.
class Harness {
public:
    /// `configure` may move services elsewhere, e.g. to a port where nothing listens.
    explicit Harness(const QByteArray& nowPlaying = silence, const QString& ini = {},
                     const std::function<void(StationConfig&)>& configure = {}) {
        listening = server.listen();
        server.setRoute("/player/getRds", json(nowPlaying));
        server.setRoute("/ws/2/release", json(noReleases));
        server.setRoute("/covers.php", json(noCovers));
        if (!ini.isEmpty()) {
            QFile file(dir.filePath(QStringLiteral("preferences.ini")));
            if (file.open(QIODevice::WriteOnly)) {
                file.write("[General]\n" + ini.toUtf8());
            }
        }

        StationConfig config = metadataServicesAt(server.url(QString()));
        if (configure) {
            configure(config);
        }
        model = std::make_unique<PlayerModel>(
            testModelParts(std::move(config), clock, dir.path(), &player));
        topics = std::make_unique<ModelTopics>(*model);
    }

    ~Harness() {
        model.reset();
        clock.advance(1h);
        historyStoresClosed();
    }

    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    /// The model has started and both start-up refreshes have ended.
    bool started() {
        return listening && QTest::qWaitFor([this] { return model->isInitialized(); }, 10'000) &&
               QTest::qWaitFor([this] { return ended(QStringLiteral("init")); }, 10'000) &&
               QTest::qWaitFor([this] { return ended(QStringLiteral("immediate")); }, 10'000);
    }

    /// started(), then forgets the start-up's requests, lines and notifications.
    bool startedClean() {
        const bool ok = started();
        server.clearRequests();
        log.clear();
        topics->clear();
        return ok;
    }

    /// Lets the poll timer fire once and waits for that refresh to end.
    bool poll() {
        ++tick;
        clock.advance(10s);
        const QString trigger = QStringLiteral("timer#%1").arg(tick);
        return QTest::qWaitFor([&] { return ended(trigger); }, 10'000);
    }

    void onAir(const QByteArray& body, int headerDelayMs = 0) {
        Route route = json(body);
        route.headerDelayMs = headerDelayMs;
        server.setRoute("/player/getRds", route);
    }

    void coversFound(const QString& id, const QString& title) {
        server.setRoute("/ws/2/release", json(release(id, title)));
    }

    QUrl coverUrl(const QString& id) const {
        return server.url(QStringLiteral("/release/%1/front-500").arg(id));
    }

    /// Two overlapping refreshes: "slow" fetches the track "Old" late, "fast" starts after it
    /// and fetches "New" at once; both find a cover. Waits for both to end. The clock stays
    /// between two poll periods: the fetch time-outs run on it.
    bool overlap() {
        const qsizetype asked = requestsTo("/player/getRds");
        // Each track its own cover: the route is chosen when the request is announced.
        QObject::connect(&server, &TestHttpServer::requestReceived, &server, [this](int index) {
            const TestHttpServer::Request request = server.requests().value(index);
            if (request.path == "/ws/2/release") {
                coversFound(request.target.contains("%22Old%22") ? QStringLiteral("dead-0")
                                                                 : QStringLiteral("beef-1"),
                            QStringLiteral("Any"));
            }
        });
        onAir(rds(QStringLiteral("Old"), QStringLiteral("Band")), 1500);
        startDetached(model->refreshMetadata(QStringLiteral("slow")));
        if (!QTest::qWaitFor([&] { return requestsTo("/player/getRds") > asked; }, 10'000)) {
            return false;
        }
        onAir(rds(QStringLiteral("New"), QStringLiteral("Band")));
        startDetached(model->refreshMetadata(QStringLiteral("fast")));
        if (!QTest::qWaitFor([&] { return ended(QStringLiteral("fast")); }, 10'000) ||
            ended(QStringLiteral("slow"))) {
            return false;
        }
        // The slow refresh's music-database request may wait for its turn on the clock.
        clock.advance(1s);
        return QTest::qWaitFor([&] { return ended(QStringLiteral("slow")); }, 10'000);
    }

    /// Requests to the cover services (the music database and the cover service).
    qsizetype lookupRequests() const {
        qsizetype count = 0;
        for (const TestHttpServer::Request& request : server.requests()) {
            count += request.path == "/ws/2/release" || request.path == "/covers.php";
        }
        return count;
    }

    qsizetype requestsTo(const QByteArray& path) const {
        qsizetype count = 0;
        for (const TestHttpServer::Request& request : server.requests()) {
            count += request.path == path;
        }
        return count;
    }

    /// The refresh started by `trigger` has logged its last line.
    bool ended(const QString& trigger) const { return refreshEnded(log.lines(), trigger); }

    QStringList lines(const QString& prefix) const {
        QStringList found;
        for (const QString& line : log.lines()) {
            if (line.startsWith(prefix)) {
                found << line;
            }
        }
        return found;
    }
    bool logged(const QString& line) const { return log.lines().contains(line); }

    MessageCapture log;  // first, so that it sees everything the model logs
    TestHttpServer server;
    bool listening = false;
    QTemporaryDir dir;
    ManualClock clock{freshStart()};
    FakeAudioPlayer* player = nullptr;  // owned by the model
    std::unique_ptr<PlayerModel> model;
    std::unique_ptr<ModelTopics> topics;
    int tick = 0;
};

}  // namespace

class TestPlayerMetadataPolling : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // --- polling

    void startUpStartsPollingOnce_data() {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<int>("alreadyActive");  // lines logged by start-up
        QTest::newRow("no auto play") << ""
                                      << "false" << 0;
        // The connection asked the player to play, and starts polling once more.
        QTest::newRow("auto play") << "autoPlayOnLaunch=true\n"
                                   << "true" << 1;
    }
    void startUpStartsPollingOnce() {
        QFETCH(QString, ini);
        QFETCH(QString, flag);
        QFETCH(int, alreadyActive);
        Harness h(silence, ini);
        QVERIFY(h.started());
        const QString endpoint = h.model->currentEndpoint().id();
        QCOMPARE(h.lines(QStringLiteral("[metadata] start polling")),
                 QStringList{QStringLiteral("[metadata] start polling every 10s endpoint=%1 "
                                            "autoPlayOnLaunch=%2")
                                 .arg(endpoint, flag)});
        QCOMPARE(h.lines(QStringLiteral("[metadata] polling already active")).size(),
                 alreadyActive);
        QCOMPARE(h.lines(QStringLiteral("[metadata] refresh start trigger=init ")).size(), 1);
        QCOMPARE(h.lines(QStringLiteral("[metadata] refresh start trigger=immediate ")).size(), 1);
        QCOMPARE(h.lines(QStringLiteral("[metadata] refresh start ")).size(), 2);
        const QString url = h.server.url(QStringLiteral("/player/getRds")).toString();
        QVERIFY(h.logged(QStringLiteral("[metadata] refresh start trigger=init url=") + url));
        QCOMPARE(h.requestsTo("/player/getRds"), 2);
    }

    void pollsWhileNothingPlays() {
        Harness h;
        QVERIFY(h.startedClean());
        QCOMPARE(h.model->status(), PlaybackStatus::idle);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(h.poll());
        }
        QCOMPARE(h.requestsTo("/player/getRds"), 3);
        // Between two periods nothing is asked.
        h.clock.advance(9s);
        QCOMPARE(h.lines(QStringLiteral("[metadata] poll tick ")).size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestPlayerMetadataPolling)
#include "tst_player_metadata_polling.moc"
