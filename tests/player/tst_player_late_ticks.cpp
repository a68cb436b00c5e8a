// The model's periodic timers after the event loop was held up (a stall, a suspended laptop):
// a real timer then fires once, late, and runs on from there. What the model shows and asks
// for must catch up from that one tick, not from one tick per missed period.
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>

#include "async/manual_clock.h"
#include "async/start_detached.h"
#include "audio/fake_audio_player.h"
#include "history_close.h"
#include "loopback_config.h"
#include "message_capture.h"
#include "player/player_model.h"
#include "station_answers.h"
#include "test_http_server.h"

using namespace std::chrono_literals;

namespace {

/// A model on a fake player and a manual clock whose late timers fire once, with the
/// now-playing service on a loopback server.
class Harness {
public:
    Harness() {
        clock.setLateTimers(ManualClock::LateTimers::fireOnce);
        listening = server.listen();
        server.setRoute("/player/getRds", station::json(station::silence));
        PlayerModel::Parts parts;
        parts.config = metadataServicesAt(server.url(QString()));
        parts.clock = &clock;
        parts.createPlayer = [this]() -> std::unique_ptr<AudioPlayer> {
            auto fake = std::make_unique<FakeAudioPlayer>();
            player = fake.get();
            return fake;
        };
        const QString prefs = dir.filePath(QStringLiteral("preferences.ini"));
        parts.openPreferences = [prefs] { return std::make_unique<Preferences>(prefs); };
        const QString history = dir.filePath(QStringLiteral("history"));
        parts.historyDirectory = [history] { return history; };
        parts.buildVersion = QStringLiteral("1.0.0+1");
        model = std::make_unique<PlayerModel>(std::move(parts));
        QObject::connect(model.get(), &PlayerModel::changed, [this] { ++changes; });
    }

    ~Harness() {
        model.reset();
        clock.advance(1h);
        historyStoresClosed();
    }

    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    /// Initialised, with the start-up's refreshes done and forgotten.
    bool startedClean() {
        const bool ok =
            listening && QTest::qWaitFor([this] { return model->isInitialized(); }, 10'000) &&
            QTest::qWaitFor([this] { return ended(QStringLiteral("init")); }, 10'000) &&
            QTest::qWaitFor([this] { return ended(QStringLiteral("immediate")); }, 10'000);
        server.clearRequests();
        log.clear();
        changes = 0;
        return ok;
    }

    /// The refresh started by `trigger` has logged its last line.
    bool ended(const QString& trigger) const {
        const QString done = QStringLiteral("[metadata] refresh done trigger=%1 ").arg(trigger);
        const QString failed = QStringLiteral("[metadata] refresh failed trigger=%1 ").arg(trigger);
        for (const QString& line : log.lines()) {
            if (line.startsWith(done) || line.startsWith(failed)) {
                return true;
            }
        }
        return false;
    }

    QStringList lines(const QString& prefix) const {
        QStringList found;
        for (const QString& line : log.lines()) {
            if (line.startsWith(prefix)) {
                found << line;
            }
        }
        return found;
    }

    MessageCapture log;  // first, so that it sees everything the model logs
    TestHttpServer server;
    bool listening = false;
    QTemporaryDir dir;
    ManualClock clock;
    FakeAudioPlayer* player = nullptr;  // owned by the model
    std::unique_ptr<PlayerModel> model;
    int changes = 0;
};

}  // namespace

class TestPlayerLateTicks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pollAfterAStall_data() {
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<QList<int>>("ticks");  // numbers of the ticks after the stall, then
                                                // after one more period
        QTest::newRow("one period: on time") << 10'000 << QList<int>{1, 2};
        QTest::newRow("six and a half periods") << 65'000 << QList<int>{6, 7};
        QTest::newRow("an hour") << 3'605'000 << QList<int>{360, 361};
    }
    // One late tick asks the station once, and the tick count names the periods since the
    // start, so the next tick goes on from there.
    void pollAfterAStall() {
        QFETCH(int, stallMs);
        QFETCH(QList<int>, ticks);
        Harness h;
        QVERIFY(h.startedClean());
        const QString endpoint = h.model->currentEndpoint().id();

        h.clock.advance(std::chrono::milliseconds(stallMs));
        const QString first = QStringLiteral("timer#%1").arg(ticks[0]);
        QVERIFY2(QTest::qWaitFor([&] { return h.ended(first); }, 10'000),
                 qPrintable(h.log.lines().join('\n')));
        h.clock.advance(10s);
        const QString second = QStringLiteral("timer#%1").arg(ticks[1]);
        QVERIFY2(QTest::qWaitFor([&] { return h.ended(second); }, 10'000),
                 qPrintable(h.log.lines().join('\n')));

        QCOMPARE(
            h.lines(QStringLiteral("[metadata] poll tick ")),
            (QStringList{
                QStringLiteral("[metadata] poll tick #%1 endpoint=%2").arg(ticks[0]).arg(endpoint),
                QStringLiteral("[metadata] poll tick #%1 endpoint=%2")
                    .arg(ticks[1])
                    .arg(endpoint)}));
        QCOMPARE(h.lines(QStringLiteral("[metadata] refresh start ")).size(), 2);
        QCOMPARE(h.server.requests().size(), 2);
    }

    void bufferEstimateAfterAStall_data() {
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<double>("afterStall");
        QTest::addColumn<int>("notified");
        QTest::addColumn<double>("secondLater");
        QTest::newRow("shorter than the tick") << 500 << 0.0 << 0 << 1.0;
        QTest::newRow("half a minute") << 30'000 << 30.0 << 1 << 31.0;
        QTest::newRow("past the window") << 90'000 << 60.0 << 1 << 60.0;
    }
    // The estimate of what can be rewound is the time played, from one late tick.
    void bufferEstimateAfterAStall() {
        QFETCH(int, stallMs);
        QFETCH(double, afterStall);
        QFETCH(int, notified);
        QFETCH(double, secondLater);
        Harness h;
        QVERIFY(h.startedClean());
        startDetached(h.model->play());
        h.player->emitState({true, ProcessingState::ready});
        QCOMPARE(h.model->status(), PlaybackStatus::playing);
        h.changes = 0;

        h.clock.advance(std::chrono::milliseconds(stallMs));
        QCOMPARE(h.model->rewindBufferSeconds(), afterStall);
        QCOMPARE(h.changes, notified);

        h.clock.advance(1s);
        QCOMPARE(h.model->rewindBufferSeconds(), secondLater);
    }
};

QTEST_GUILESS_MAIN(TestPlayerLateTicks)
#include "tst_player_late_ticks.moc"
