/*
 * Checks that the player model starts polling the station once, whatever the auto-play setting,
 * and goes on polling with nothing playing. The Harness joins a model to the server, clock and log
 * of its MetadataStation base, and a test reads the outcome from log lines and from the requests
 * the server received. started() has to succeed before any check; startedClean() also drops the
 * start-up's traces, so that later counts begin at zero.
 */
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
#include "metadata_station.h"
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

/// A model on a fake player and a manual clock whose station site, cover service, music
/// database and cover archive are all one loopback server.
class Harness final : public MetadataStation {
public:
    /// `configure` may move services elsewhere, e.g. to a port where nothing listens.
    explicit Harness(const QByteArray& nowPlaying = silence, const QString& ini = {},
                     const std::function<void(StationConfig&)>& configure = {})
        : MetadataStation(nowPlaying, ini) {
        // The base class is built first, so the server's address is known here. `configure` runs
        // last and its changes win over the loopback addresses.
        StationConfig config = metadataServicesAt(server.url(QString()));
        if (configure) {
            configure(config);
        }
        model = std::make_unique<PlayerModel>(
            testModelParts(std::move(config), clock, dir.path(), &player));
        // Needs the finished model, so notices sent during its construction are not counted.
        topics = std::make_unique<ModelTopics>(*model);
    }

    // The model goes while the base class's clock, server and directory still exist, and the
    // history stores close before that directory is removed.
    ~Harness() override {
        model.reset();
        clock.advance(1h);
        historyStoresClosed();
    }

    // Lets the base class start a refresh without knowing the model. The refresh is not awaited;
    // its end shows in the log.
    void startRefresh(const QString& trigger) override {
        startDetached(model->refreshMetadata(trigger));
    }

    /// The model has started and both start-up refreshes have ended.
    bool started() {
        return listening && QTest::qWaitFor([this] { return model->isInitialized(); }, 10'000) &&
               QTest::qWaitFor([this] { return ended(QStringLiteral("init")); }, 10'000) &&
               QTest::qWaitFor([this] { return ended(QStringLiteral("immediate")); }, 10'000);
    }

    /// started(), then forgets the start-up's requests, lines and notifications.
    bool startedClean() {
        // The result is kept first, because clearing the log removes the lines that started()
        // looks for. The clearing happens after a failure too.
        const bool ok = started();
        server.clearRequests();
        log.clear();
        topics->clear();
        return ok;
    }

    FakeAudioPlayer* player = nullptr;  // owned by the model
    std::unique_ptr<PlayerModel> model;
    std::unique_ptr<ModelTopics> topics;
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
        // Comparing the whole list proves a single start line: with auto play the second attempt
        // may only log "already active".
        QCOMPARE(h.lines(QStringLiteral("[metadata] start polling")),
                 QStringList{QStringLiteral("[metadata] start polling every 10s endpoint=%1 "
                                            "autoPlayOnLaunch=%2")
                                 .arg(endpoint, flag)});
        QCOMPARE(h.lines(QStringLiteral("[metadata] polling already active")).size(),
                 alreadyActive);
        QCOMPARE(h.lines(QStringLiteral("[metadata] refresh start trigger=init ")).size(), 1);
        QCOMPARE(h.lines(QStringLiteral("[metadata] refresh start trigger=immediate ")).size(), 1);
        // The two refreshes above are the whole total, so a second start of polling that refreshed
        // again would make this 3.
        QCOMPARE(h.lines(QStringLiteral("[metadata] refresh start ")).size(), 2);
        const QString url = h.server.url(QStringLiteral("/player/getRds")).toString();
        QVERIFY(h.logged(QStringLiteral("[metadata] refresh start trigger=init url=") + url));
        QCOMPARE(h.requestsTo("/player/getRds"), 2);
    }

    void pollsWhileNothingPlays() {
        Harness h;
        QVERIFY(h.startedClean());
        QCOMPARE(h.model->status(), PlaybackStatus::idle);
        // The status stays idle, so these polls cannot depend on playback. Each of the three
        // brings one request.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(h.poll());
        }
        QCOMPARE(h.requestsTo("/player/getRds"), 3);
        // Between two periods nothing is asked.
        h.clock.advance(9s);
        // The last tick was at 30 s and the next is due at 40 s; the clock now stands at 39 s, so
        // the count is still 3.
        QCOMPARE(h.lines(QStringLiteral("[metadata] poll tick ")).size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestPlayerMetadataPolling)
#include "tst_player_metadata_polling.moc"
