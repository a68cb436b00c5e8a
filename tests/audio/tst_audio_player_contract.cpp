// One table of what an AudioPlayer emits, run against the FFmpeg player and the fake the model
// tests use, so that the two cannot keep different contracts again.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

#include "audio/audio_player_error.h"
#include "audio/ffmpeg_audio_player.h"
#include "audio/time_shift_audio_source.h"
#include "ci_skip.h"
#include "fake_audio_player.h"
#include "live_stream.h"
#include "load_gate.h"
#include "memory_audio_source.h"
#include "test_http_server.h"

using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 10'000;

QString describe(PlayerState state) {
    return QStringLiteral("%1/%2").arg(state.playing ? "playing" : "paused",
                                       processingStateName(state.processingState));
}

QCoro::Task<> through(std::shared_ptr<LoadGate> gate) {
    co_await *gate;
}

QCoro::Task<> refuse() {
    co_await std::suspend_never{};
    throw AudioPlayerError(QStringLiteral("refused"));
}

/// What the source does in a scenario. After a short run of audio the data ends, or stops
/// coming with the stream left open.
enum class Feed {
    audio,
    shortAudioThenEnd,
    shortAudioThenStall,
    audioThenFailure,
    refused,
    nothing
};

/// The stall time the FFmpeg players of this suite use; the fake says the same.
constexpr std::chrono::milliseconds kStall = 1s;

/// A player under test and the means to make its source behave as a scenario needs. For the
/// FFmpeg player the source does it on its own; for the fake the test scripts what the data
/// would cause.
class Subject {
public:
    virtual ~Subject() = default;
    virtual AudioPlayer& player() = 0;
    virtual AudioSource* source(Feed feed) = 0;
    /// The source made last.
    virtual AudioSource* current() = 0;
    /// The source's audio is there to be buffered.
    virtual void audioArrives() {}
    /// The end of the data was reached (a short source).
    virtual void dataEnds() {}
    /// The source's input failed.
    virtual void inputFails() {}
    /// The source's audio stopped coming for longer than the stall time.
    virtual void stalls() {}
    /// A load held pending may now end.
    virtual void releasePendingLoad() {}
};

class FfmpegSubject : public Subject {
public:
    explicit FfmpegSubject(const QByteArray& mp3) : mp3_(mp3) {
        FfmpegAudioPlayer::Options options;
        options.output = FfmpegAudioPlayer::Output::nullPaced;
        options.stallTimeout = kStall;
        player_ = std::make_unique<FfmpegAudioPlayer>(options);
    }
    /// The short feed's data ends when the test says so.
    void dataEnds() override {
        for (const auto& stream : shortSource_->streams()) {
            stream->close();
        }
    }
    AudioPlayer& player() override { return *player_; }
    ~FfmpegSubject() override { player_.reset(); }
    AudioSource* current() override { return sources_.back().get(); }
    AudioSource* source(Feed feed) override {
        // Earlier sources stay: the player may still hold them.
        sources_.push_back(std::make_unique<MemoryAudioSource>(mp3_));
        MemoryAudioSource* source_ = sources_.back().get();
        switch (feed) {
            case Feed::audio:
                source_->setEnding(MemoryAudioSource::Ending::keepOpen);
                break;
            case Feed::shortAudioThenEnd:
            case Feed::shortAudioThenStall:
                // A second of audio, then nothing until dataEnds() closes the stream.
                source_->setStall(mp3_.size() / 4, std::nullopt);
                shortSource_ = source_;
                source_->setEnding(MemoryAudioSource::Ending::keepOpen);
                break;
            case Feed::audioThenFailure:
                source_->setEnding(MemoryAudioSource::Ending::fail,
                                   QStringLiteral("connection reset"));
                break;
            case Feed::refused:
                source_->setRequestFailure(QStringLiteral("refused"));
                break;
            case Feed::nothing:
                source_->setStall(0, std::nullopt);
                break;
        }
        return source_;
    }

private:
    QByteArray mp3_;
    std::unique_ptr<FfmpegAudioPlayer> player_;
    std::vector<std::unique_ptr<MemoryAudioSource>> sources_;
    MemoryAudioSource* shortSource_ = nullptr;
};

/// The FFmpeg player on the program's own source: a time-shift download from a loopback
/// server, as a live mount sends it: each connection joins the stream mid-frame.
class LoopbackSubject : public Subject {
public:
    explicit LoopbackSubject(const QByteArray& mp3) : mp3_(mp3) {
        FfmpegAudioPlayer::Options options;
        options.output = FfmpegAudioPlayer::Output::nullPaced;
        options.stallTimeout = kStall;
        player_ = std::make_unique<FfmpegAudioPlayer>(options);
        const qint64 rate = 128'000 / 8;
        auto mount = [&](qint64 burst) {
            return TestHttpServer::Route::paced(rate, burst, mp3_)
                .withHeader("Content-Type", "audio/mpeg")
                .startingAtRandom(quint32(burst) + 1);
        };
        server_.setRoute("/audio", mount(2 * rate));
        // A mount whose source went away: the server closes the listener's connection.
        server_.setRoute("/short",
                         mount(rate).withFault(TestHttpServer::Fault::Close, 3 * rate / 2));
        // A mount whose source stopped sending: the connection stays open.
        server_.setRoute("/stalling",
                         mount(rate).withFault(TestHttpServer::Fault::Stall, 3 * rate / 2));
        server_.setRoute("/refused", TestHttpServer::Route::error(503, "Service Unavailable"));
        server_.setRoute("/silent", mount(0).withFault(TestHttpServer::Fault::Stall, 0));
        listening_ = server_.listen();
    }
    ~LoopbackSubject() override { player_.reset(); }
    bool listening() const { return listening_; }
    AudioPlayer& player() override { return *player_; }
    AudioSource* current() override { return sources_.back().get(); }
    AudioSource* source(Feed feed) override {
        QString path;
        switch (feed) {
            case Feed::audio:
                path = QStringLiteral("/audio");
                break;
            case Feed::shortAudioThenEnd:
                path = QStringLiteral("/short");
                break;
            case Feed::shortAudioThenStall:
                path = QStringLiteral("/stalling");
                break;
            case Feed::audioThenFailure:  // not asked for: see the table
            case Feed::refused:
                path = QStringLiteral("/refused");
                break;
            case Feed::nothing:
                path = QStringLiteral("/silent");
                break;
        }
        sources_.push_back(std::make_unique<TimeShiftAudioSource>(server_.url(path)));
        return sources_.back().get();
    }

private:
    QByteArray mp3_;
    TestHttpServer server_;
    bool listening_ = false;
    std::unique_ptr<FfmpegAudioPlayer> player_;
    std::vector<std::unique_ptr<TimeShiftAudioSource>> sources_;
};

class FakeSubject : public Subject {
public:
    FakeSubject() : source_(QByteArray("not read")) {}
    AudioPlayer& player() override { return player_; }
    AudioSource* source(Feed feed) override {
        if (feed == Feed::refused) {
            player_.setLoadHandler([](AudioSource*) { return refuse(); });
        } else if (feed == Feed::nothing) {
            player_.setLoadHandler([gate = gate_](AudioSource*) { return through(gate); });
        }
        return &source_;
    }
    AudioSource* current() override { return &source_; }
    void audioArrives() override { player_.bufferAudio(); }
    void dataEnds() override { player_.endOfData(); }
    void inputFails() override { player_.emitPlaybackError(QStringLiteral("connection reset")); }
    void stalls() override {
        player_.emitState({true, ProcessingState::buffering});
        player_.emitPlaybackError(QStringLiteral("no audio for 1s"));
    }
    void releasePendingLoad() override { gate_->release(); }

private:
    MemoryAudioSource source_;
    FakeAudioPlayer player_;
    std::shared_ptr<LoadGate> gate_ = std::make_shared<LoadGate>();
};

/// Runs a scenario and writes down what the player did, step by step, in a form both players
/// must give alike: the events emitted inside each call, and what came while waiting.
class Transcript {
public:
    explicit Transcript(AudioPlayer& player) : player_(player) {
        QObject::connect(&player, &AudioPlayer::stateChanged, &context_,
                         [this](PlayerState state) { events_ << describe(state); });
        QObject::connect(&player, &AudioPlayer::playbackError, &context_,
                         [this](const QString&) { events_ << QStringLiteral("error"); });
    }

    /// "<label>: <events emitted inside the call>".
    void inside(const QString& label, const std::function<void()>& call) {
        note(QStringLiteral("before ") + label);  // nothing may be pending
        call();
        note(label);
    }

    /// Starts setAudioSource and notes the loading event emitted inside the call; what a load
    /// that ended inside the call emitted after it belongs to its outcome.
    void startLoad(const QString& label, AudioSource* source) {
        start(label, [&] { return player_.setAudioSource(source); });
    }
    void startQueue(const QString& label, AudioSource* source) {
        start(label, [&] { return player_.queueAudioSource(source); });
    }

    void start(const QString& label, const std::function<QCoro::Task<>()>& call) {
        auto outcome = std::make_shared<std::optional<QString>>();
        outcome_ = outcome;
        note(QStringLiteral("before ") + label);
        const qsizetype start = events_.size();
        [&] {
            [](QCoro::Task<> load,
               std::shared_ptr<std::optional<QString>> result) -> QCoro::Task<> {
                try {
                    co_await std::move(load);
                    *result = QStringLiteral("loaded");
                } catch (const AudioPlayerError& error) {
                    // The words of a cancellation are the contract's; a refusal's are the source's.
                    const QString message = QString::fromUtf8(error.what());
                    const bool own = message.startsWith(QLatin1String("load cancelled")) ||
                                     message.contains(QLatin1String("disposed"));
                    *result = own ? QStringLiteral("failed: ") + message : QStringLiteral("failed");
                }
            }(call(), outcome);
        }();
        const QStringList seen = events_.mid(start, 1);
        mark_ = start + seen.size();
        lines_ << QStringLiteral("%1: %2").arg(label, seen.join(' '));
    }

    /// "outcome: <outcome>"; a failed load also names the events before it was known (a
    /// successful one leaves them to the wait for its audio: whether the audio was buffered
    /// before the outcome reached the caller is not part of the contract).
    void awaitLoad() {
        const auto outcome = outcome_;
        (void)QTest::qWaitFor([&] { return outcome->has_value(); }, kWaitMs);
        const QString result = outcome->value_or(QStringLiteral("none"));
        if (result == QLatin1String("loaded")) {
            lines_ << QStringLiteral("outcome: loaded");
        } else {
            note(QStringLiteral("outcome: ") + result);
        }
    }

    /// Waits until the player is in `state`, noting the events seen on the way to it; only
    /// the last one is kept when `lastOnly` (the way there may take more turns on one player).
    void awaitState(const QString& label, PlayerState state, bool lastOnly = false) {
        const bool reached = QTest::qWaitFor([&] { return player_.state() == state; }, kWaitMs);
        QStringList seen = events_.mid(mark_);
        mark_ = events_.size();
        if (lastOnly && !seen.isEmpty()) {
            seen = QStringList{seen.last()};
        }
        lines_ << QStringLiteral("%1: %2%3")
                      .arg(label, seen.join(' '), reached ? QString() : QStringLiteral(" (never)"));
    }

    /// What came in `ms` of doing nothing.
    void settle(const QString& label, int ms = 300) {
        QTest::qWait(ms);
        note(label);
    }

    QStringList lines() const { return lines_; }

private:
    /// Notes the events since the last note; a "before" note only when there were some.
    void note(const QString& label) {
        const QStringList seen = events_.mid(mark_);
        mark_ = events_.size();
        if (!label.startsWith(QLatin1String("before ")) || !seen.isEmpty()) {
            lines_ << QStringLiteral("%1: %2").arg(label, seen.join(' '));
        }
    }

    AudioPlayer& player_;
    QObject context_;
    QStringList events_;
    QStringList lines_;
    qsizetype mark_ = 0;
    std::shared_ptr<std::optional<QString>> outcome_;
};

const PlayerState pausedReady{false, ProcessingState::ready};
const PlayerState playingReady{true, ProcessingState::ready};

/// Loads `feed`, lets its audio arrive and plays it.
void loadAndPlay(Subject& subject, Transcript& t, Feed feed) {
    t.startLoad(QStringLiteral("set"), subject.source(feed));
    t.awaitLoad();
    subject.audioArrives();
    t.awaitState(QStringLiteral("buffered"), pausedReady, true);
    t.inside(QStringLiteral("play"), [&] { subject.player().play(); });
}

QStringList run(Subject& subject, const QString& scenario) {
    AudioPlayer& player = subject.player();
    Transcript t(player);
    if (scenario == QLatin1String("load, play, stop")) {
        loadAndPlay(subject, t, Feed::audio);
        t.inside(QStringLiteral("stop"), [&] { player.stop(); });
        t.settle(QStringLiteral("after"));
    } else if (scenario == QLatin1String("stop while idle")) {
        t.inside(QStringLiteral("stop"), [&] { player.stop(); });
    } else if (scenario == QLatin1String("play without a source")) {
        t.inside(QStringLiteral("play"), [&] { player.play(); });
        t.inside(QStringLiteral("stop"), [&] { player.stop(); });
    } else if (scenario == QLatin1String("load refused")) {
        t.startLoad(QStringLiteral("set"), subject.source(Feed::refused));
        t.awaitLoad();
        t.settle(QStringLiteral("after"));
    } else if (scenario == QLatin1String("stop during a pending load")) {
        t.startLoad(QStringLiteral("set"), subject.source(Feed::nothing));
        t.inside(QStringLiteral("stop"), [&] { player.stop(); });
        subject.releasePendingLoad();
        t.awaitLoad();
    } else if (scenario == QLatin1String("same source again while playing")) {
        loadAndPlay(subject, t, Feed::audio);
        AudioSource* source = subject.current();
        t.startLoad(QStringLiteral("again"), source);
        t.awaitLoad();
        subject.audioArrives();
        t.awaitState(QStringLiteral("buffered again"), playingReady, true);
    } else if (scenario == QLatin1String("end of data")) {
        loadAndPlay(subject, t, Feed::shortAudioThenEnd);
        subject.dataEnds();
        t.awaitState(QStringLiteral("ended"), {true, ProcessingState::completed});
    } else if (scenario == QLatin1String("input failure")) {
        loadAndPlay(subject, t, Feed::audioThenFailure);
        subject.inputFails();
        t.awaitState(QStringLiteral("failed"), {true, ProcessingState::idle});
        t.settle(QStringLiteral("after"));
    } else if (scenario == QLatin1String("queued source follows the end of data")) {
        loadAndPlay(subject, t, Feed::shortAudioThenEnd);
        t.startQueue(QStringLiteral("queue"), subject.source(Feed::audio));
        subject.dataEnds();
        t.awaitLoad();
        t.settle(QStringLiteral("after"));
        t.inside(QStringLiteral("stop"), [&] { player.stop(); });
    } else if (scenario == QLatin1String("queued source refused")) {
        loadAndPlay(subject, t, Feed::shortAudioThenEnd);
        t.startQueue(QStringLiteral("queue"), subject.source(Feed::refused));
        subject.dataEnds();
        t.awaitLoad();
        t.awaitState(QStringLiteral("ended"), {true, ProcessingState::completed});
    } else if (scenario == QLatin1String("queued after the end")) {
        loadAndPlay(subject, t, Feed::shortAudioThenEnd);
        subject.dataEnds();
        t.awaitState(QStringLiteral("ended"), {true, ProcessingState::completed});
        t.startQueue(QStringLiteral("queue"), subject.source(Feed::audio));
        t.awaitLoad();
        subject.audioArrives();
        t.awaitState(QStringLiteral("buffered"), playingReady, true);
    } else if (scenario == QLatin1String("stop cancels a queued source")) {
        loadAndPlay(subject, t, Feed::audio);
        t.startQueue(QStringLiteral("queue"), subject.source(Feed::audio));
        t.inside(QStringLiteral("stop"), [&] { player.stop(); });
        t.awaitLoad();
    } else if (scenario == QLatin1String("silent stall")) {
        loadAndPlay(subject, t, Feed::shortAudioThenStall);
        subject.stalls();
        t.awaitState(QStringLiteral("stalled"), {true, ProcessingState::idle});
        t.settle(QStringLiteral("after"));
    } else if (scenario == QLatin1String("dispose while playing")) {
        loadAndPlay(subject, t, Feed::audio);
        t.inside(QStringLiteral("dispose"), [&] { player.dispose(); });
        t.settle(QStringLiteral("after"));
        t.startLoad(QStringLiteral("set"), subject.source(Feed::audio));
        t.awaitLoad();
    }
    return t.lines();
}

}  // namespace

class TestAudioPlayerContract : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QByteArray mp3_;

private Q_SLOTS:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("the ffmpeg program is needed to make the audio fixture");
        }
        mp3_ = encodeLiveMp3(dir_.filePath(QStringLiteral("tone.mp3")));
        QVERIFY(!mp3_.isEmpty());
    }

    void contract_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("expected");

        const QList<std::pair<QString, QStringList>> rows{
            {"load, play, stop",
             {"set: paused/loading", "outcome: loaded", "buffered: paused/ready",
              "play: playing/ready", "stop: paused/idle", "after: "}},
            {"stop while idle", {"stop: "}},
            {"play without a source", {"play: playing/idle", "stop: paused/idle"}},
            {"load refused", {"set: paused/loading", "outcome: failed: paused/idle", "after: "}},
            {"stop during a pending load",
             {"set: paused/loading", "stop: paused/idle",
              "outcome: failed: load cancelled: stopped: "}},
            {"same source again while playing",
             {"set: paused/loading", "outcome: loaded", "buffered: paused/ready",
              "play: playing/ready", "again: playing/loading", "outcome: loaded",
              "buffered again: playing/ready"}},
            {"end of data",
             {"set: paused/loading", "outcome: loaded", "buffered: paused/ready",
              "play: playing/ready", "ended: playing/completed"}},
            {"input failure",
             {"set: paused/loading", "outcome: loaded", "buffered: paused/ready",
              "play: playing/ready", "failed: error playing/idle", "after: "}},
            {"queued source follows the end of data",
             {"set: paused/loading", "outcome: loaded", "buffered: paused/ready",
              "play: playing/ready", "queue: ", "outcome: loaded", "after: ", "stop: paused/idle"}},
            {"queued source refused",
             {"set: paused/loading", "outcome: loaded", "buffered: paused/ready",
              "play: playing/ready", "queue: ", "outcome: failed: ", "ended: playing/completed"}},
            {"queued after the end",
             {"set: paused/loading", "outcome: loaded", "buffered: paused/ready",
              "play: playing/ready", "ended: playing/completed", "queue: playing/loading",
              "outcome: loaded", "buffered: playing/ready"}},
            {"stop cancels a queued source",
             {"set: paused/loading", "outcome: loaded", "buffered: paused/ready",
              "play: playing/ready", "queue: ", "stop: paused/idle",
              "outcome: failed: load cancelled: stopped: "}},
            {"silent stall",
             {"set: paused/loading", "outcome: loaded", "buffered: paused/ready",
              "play: playing/ready", "stalled: playing/buffering error playing/idle", "after: "}},
            {"dispose while playing",
             {"set: paused/loading", "outcome: loaded", "buffered: paused/ready",
              "play: playing/ready",
              "dispose: ", "after: ", "set: ", "outcome: failed: the audio player was disposed: "}},
        };
        for (const auto& [scenario, expected] : rows) {
            QTest::newRow(qPrintable("ffmpeg: " + scenario)) << scenario << expected;
            // The time-shift source ends its streams when the download fails, so the player
            // plays out what it holds and completes, as in "end of data"; what the player
            // reports as a failure comes from the decoder or a failed read, as on the memory
            // source.
            if (scenario != QLatin1String("input failure")) {
                QTest::newRow(qPrintable("loopback: " + scenario)) << scenario << expected;
            }
            QTest::newRow(qPrintable("fake: " + scenario)) << scenario << expected;
        }
    }
    void contract() {
        QFETCH(QString, scenario);
        QFETCH(QStringList, expected);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        std::unique_ptr<Subject> subject;
        if (tag.startsWith(QLatin1String("ffmpeg"))) {
            subject = std::make_unique<FfmpegSubject>(mp3_);
        } else if (tag.startsWith(QLatin1String("loopback"))) {
            auto loopback = std::make_unique<LoopbackSubject>(mp3_);
            QVERIFY(loopback->listening());
            subject = std::move(loopback);
        } else {
            subject = std::make_unique<FakeSubject>();
        }
        QCOMPARE(run(*subject, scenario), expected);
    }
};

QTEST_GUILESS_MAIN(TestAudioPlayerContract)
#include "tst_audio_player_contract.moc"
