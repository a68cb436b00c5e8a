#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>

#include "audio/audio_player_error.h"
#include "audio/ffmpeg_audio_player.h"
#include "ci_skip.h"
#include "live_stream.h"
#include "memory_audio_source.h"
#include "message_capture.h"
#include "task_state.h"
#include "wait_for.h"

using namespace std::chrono_literals;
using Output = FfmpegAudioPlayer::Output;
using Ending = MemoryAudioSource::Ending;
using Ranges = QList<MemoryAudioSource::Range>;
Q_DECLARE_METATYPE(Ranges)

namespace {

constexpr int kOutputRate = 48000;
constexpr int kWaitMs = 15'000;
// Encoder delay and the padding of the last frame (MP3 and AAC alike stay under this).
constexpr double kDurationSlackSeconds = 0.08;

FfmpegAudioPlayer::Options withOutput(Output output) {
    FfmpegAudioPlayer::Options options;
    options.output = output;
    return options;
}

QString describe(PlayerState state) {
    return QStringLiteral("%1/%2").arg(state.playing ? "playing" : "paused",
                                       processingStateName(state.processingState));
}

/// The player's signals, in the order they came.
class PlayerEvents {
public:
    explicit PlayerEvents(AudioPlayer& player) {
        QObject::connect(&player, &AudioPlayer::stateChanged, &context_, [this](PlayerState s) {
            log << describe(s);
            states << s;
        });
        QObject::connect(&player, &AudioPlayer::playbackError, &context_,
                         [this](const QString& message) {
                             log << QStringLiteral("error: ") + message;
                             errors << message;
                         });
    }

    /// The processing states seen, each run of one state once, whatever the playing flag.
    QList<ProcessingState> processing() const {
        QList<ProcessingState> runs;
        for (const PlayerState& state : states) {
            if (runs.isEmpty() || runs.last() != state.processingState) {
                runs << state.processingState;
            }
        }
        return runs;
    }
    bool saw(ProcessingState wanted) const { return processing().contains(wanted); }
    int size() const { return int(log.size()); }

    QStringList log;
    QList<PlayerState> states;
    QStringList errors;

private:
    QObject context_;
};

/// True when `needles` occur in `haystack` in this order, other items allowed between them.
bool inOrder(const QList<ProcessingState>& haystack, const QList<ProcessingState>& needles) {
    qsizetype at = 0;
    for (const ProcessingState state : haystack) {
        if (at < needles.size() && state == needles[at]) {
            ++at;
        }
    }
    return at == needles.size();
}

double secondsOut(const FfmpegAudioPlayer& player) {
    return double(player.framesOutput()) / kOutputRate;
}

}  // namespace

class TestFfmpegAudioPlayer : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QHash<QString, QByteArray> fixtures_;

    /// Encodes a sine tone with the ffmpeg program, as a live mount sends it.
    QByteArray encode(const QString& name, const LiveStream& stream) {
        return encodeLiveStream(dir_.filePath(name), stream);
    }

    /// Loads and plays `source` and waits for the end of the data to be played out.
    static void playToEnd(FfmpegAudioPlayer& player, MemoryAudioSource& source,
                          PlayerEvents& events) {
        awaitBlocking(player.setAudioSource(&source));
        awaitBlocking(player.play());
        QTRY_VERIFY2_WITH_TIMEOUT(player.state().processingState == ProcessingState::completed ||
                                      !events.errors.isEmpty(),
                                  qPrintable(events.log.join(", ")), kWaitMs);
        QVERIFY2(events.errors.isEmpty(), qPrintable(events.log.join(", ")));
    }

private Q_SLOTS:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("the ffmpeg program is needed to make the audio fixtures");
        }
        QVERIFY(dir_.isValid());
        using Codec = LiveStream::Codec;
        fixtures_["mp3"] = encode("tone.mp3", {Codec::mp3, 128, 44100, 2, 2.0, {}});
        fixtures_["aac"] = encode("tone.aac", {Codec::aac, 96, 44100, 2, 2.0, {}});
        fixtures_["mp3-32k-mono"] = encode("low.mp3", {Codec::mp3, 64, 32000, 1, 2.0, {}});
        fixtures_["aac-22k-mono"] = encode("low.aac", {Codec::aac, 48, 22050, 1, 2.0, {}});
        for (auto it = fixtures_.cbegin(); it != fixtures_.cend(); ++it) {
            QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
        }
    }

    // --- playing

    void playsLiveStreamToTheEnd_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("contentType");
        QTest::newRow("mp3") << "mp3"
                             << "audio/mpeg";
        QTest::newRow("aac-lc adts") << "aac"
                                     << "audio/aac";
        QTest::newRow("aac as aacp with parameters") << "aac"
                                                     << "audio/aacp; charset=binary";
    }
    void playsLiveStreamToTheEnd() {
        QFETCH(QString, fixture);
        QFETCH(QString, contentType);
        FfmpegAudioPlayer player(withOutput(Output::nullPaced));
        MemoryAudioSource source(fixtures_[fixture], contentType);
        PlayerEvents events(player);

        QElapsedTimer clock;
        clock.start();
        playToEnd(player, source, events);
        if (QTest::currentTestFailed()) {
            return;
        }
        const double played = double(clock.elapsed()) / 1000.0;

        QVERIFY2(inOrder(events.processing(), {ProcessingState::loading, ProcessingState::ready,
                                               ProcessingState::completed}),
                 qPrintable(events.log.join(", ")));
        QVERIFY2(!events.saw(ProcessingState::buffering), qPrintable(events.log.join(", ")));
        QCOMPARE(player.state(), (PlayerState{true, ProcessingState::completed}));
        QCOMPARE(player.outputFormat().sampleRate(), kOutputRate);
        QVERIFY2(qAbs(secondsOut(player) - 2.0) < kDurationSlackSeconds,
                 qPrintable(QString::number(secondsOut(player))));
        // The paced null output plays as a sound card would: not faster than real time.
        QVERIFY2(played > 1.9, qPrintable(QString::number(played)));
        // A live source's end is the end: no further read, and the finished read released.
        QCOMPARE(source.requestCount(), 1);
        QCOMPARE(source.requests().first(), MemoryAudioSource::Range());
        QVERIFY(source.allStreamsCancelled());
    }

    void queuedSourceFollowsWithoutAGap_data() {
        QTest::addColumn<double>("queueAfterSeconds");
        // The decoder reads ahead of the output by up to a second: early, the end of the first
        // source is still to be read; late, it was read and only its last audio plays.
        QTest::newRow("before the end is read") << 0.0;
        QTest::newRow("after the end was read") << 1.3;
    }
    void queuedSourceFollowsWithoutAGap() {
        QFETCH(double, queueAfterSeconds);
        FfmpegAudioPlayer player(withOutput(Output::nullPaced));
        MemoryAudioSource first(fixtures_["mp3"]);
        MemoryAudioSource second(fixtures_["aac"], QStringLiteral("audio/aac"));
        PlayerEvents events(player);
        awaitBlocking(player.setAudioSource(&first));
        awaitBlocking(player.play());
        QTRY_VERIFY_WITH_TIMEOUT(player.state().processingState == ProcessingState::ready &&
                                     secondsOut(player) >= queueAfterSeconds,
                                 kWaitMs);
        const qsizetype before = events.log.size();
        const auto queued = track(player.queueAudioSource(&second));

        QTRY_VERIFY2_WITH_TIMEOUT(player.state().processingState == ProcessingState::completed ||
                                      !events.errors.isEmpty(),
                                  qPrintable(events.log.join(", ")), kWaitMs);
        QVERIFY2(queued->done && queued->error.isEmpty(), qPrintable(queued->error));
        // The output ran on: no loading, no refill, both sources' audio in full.
        QCOMPARE(events.log.mid(before).join(", "), QStringLiteral("playing/completed"));
        QVERIFY2(qAbs(secondsOut(player) - 4.0) < 2 * kDurationSlackSeconds,
                 qPrintable(QString::number(secondsOut(player))));
    }

    void followsFormatChangesMidStream_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("contentType");
        QTest::newRow("aac 44.1 kHz stereo, then 22.05 kHz mono") << "aac"
                                                                  << "aac-22k-mono"
                                                                  << "audio/aac";
        QTest::newRow("aac 22.05 kHz mono, then 44.1 kHz stereo") << "aac-22k-mono"
                                                                  << "aac"
                                                                  << "audio/aac";
        QTest::newRow("mp3 44.1 kHz stereo, then 32 kHz mono") << "mp3"
                                                               << "mp3-32k-mono"
                                                               << "audio/mpeg";
    }
    void followsFormatChangesMidStream() {
        // As HE-AAC does when SBR shows up after the first frames: the rate changes under the
        // resampler, and every second must still come out as a second.
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, contentType);
        FfmpegAudioPlayer player(withOutput(Output::nullUnpaced));
        MemoryAudioSource source(fixtures_[first] + fixtures_[second], contentType);
        PlayerEvents events(player);
        MessageCapture capture;

        playToEnd(player, source, events);
        if (QTest::currentTestFailed()) {
            return;
        }

        QVERIFY2(qAbs(secondsOut(player) - 4.0) < 2 * kDurationSlackSeconds,
                 qPrintable(QString::number(secondsOut(player))));
        // The decoder may report a mixed frame at the seam; what counts is that it followed.
        QVERIFY(capture.lines().filter("[player] decoding rate=").size() >= 2);
    }

    void stallShowsBufferingThenRecovers() {
        FfmpegAudioPlayer player(withOutput(Output::nullPaced));
        const QByteArray audio = fixtures_["mp3"];
        MemoryAudioSource source(audio);
        // 2.5 times real time at 128 kbit/s, with a second-long gap halfway.
        source.setPacing(4000, 100ms);
        source.setStall(audio.size() / 2, 1500ms);
        PlayerEvents events(player);

        playToEnd(player, source, events);
        if (QTest::currentTestFailed()) {
            return;
        }

        QVERIFY2(inOrder(events.processing(), {ProcessingState::loading, ProcessingState::ready,
                                               ProcessingState::buffering, ProcessingState::ready,
                                               ProcessingState::completed}),
                 qPrintable(events.log.join(", ")));
        QVERIFY(events.states.contains(PlayerState{true, ProcessingState::buffering}));
        // Nothing of the audio was lost in the gap.
        QVERIFY2(qAbs(secondsOut(player) - 2.0) < kDurationSlackSeconds,
                 qPrintable(QString::number(secondsOut(player))));
    }

    void endOfAnAnswer_data() {
        QTest::addColumn<bool>("live");
        QTest::addColumn<Ranges>("requests");
        QTest::addColumn<double>("seconds");
        const qint64 third = fixtures_["mp3"].size() / 3 + 1;
        // Each answer stops after a third of the data, as a dropped connection would. A file
        // is continued where it stopped; a live stream's end is the end.
        QTest::newRow("file: continued with ranged reads") << false
                                                           << Ranges{{std::nullopt, std::nullopt},
                                                                     {third, std::nullopt},
                                                                     {2 * third, std::nullopt}}
                                                           << 2.0;
        QTest::newRow("live: ends") << true << Ranges{{std::nullopt, std::nullopt}} << 2.0 / 3;
    }
    void endOfAnAnswer() {
        QFETCH(bool, live);
        QFETCH(Ranges, requests);
        QFETCH(double, seconds);
        FfmpegAudioPlayer player(withOutput(Output::nullUnpaced));
        MemoryAudioSource source(fixtures_["mp3"]);
        source.setLive(live);
        source.setAnswerLimit(fixtures_["mp3"].size() / 3 + 1);
        PlayerEvents events(player);

        playToEnd(player, source, events);
        if (QTest::currentTestFailed()) {
            return;
        }

        QCOMPARE(source.requests(), requests);
        QVERIFY2(qAbs(secondsOut(player) - seconds) < kDurationSlackSeconds,
                 qPrintable(QString::number(secondsOut(player))));
        QVERIFY(source.allStreamsCancelled());
    }

    void automaticOutputPlaysOnWhateverIsThere() {
        // Without a sound server this is the null output; under scripts/headless-env.sh the
        // sink on the null sink "test_null". Either way the choice is logged on one line.
        MessageCapture capture;
        FfmpegAudioPlayer player;
        MemoryAudioSource source(fixtures_["mp3"]);
        PlayerEvents events(player);

        playToEnd(player, source, events);
        if (QTest::currentTestFailed()) {
            return;
        }

        const QStringList outputs = capture.lines().filter("[player] output=");
        QCOMPARE(outputs.size(), 1);
        QVERIFY2(qAbs(secondsOut(player) - 2.0) < kDurationSlackSeconds,
                 qPrintable(QString::number(secondsOut(player))));
    }

    // --- failures

    void undecodableInputFails_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("contentType");
        QRandomGenerator random(20240611);
        QByteArray noise(64 * 1024, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        const QByteArray page =
            QByteArray("<html><body>503 Service Unavailable</body></html>\n").repeated(200);
        QTest::newRow("nothing") << QByteArray() << "audio/mpeg";
        QTest::newRow("an error page as mp3") << page << "audio/mpeg";
        QTest::newRow("noise as mp3") << noise << "audio/mpeg";
        QTest::newRow("noise as aac") << noise << "audio/aac";
        QTest::newRow("noise of unknown type") << noise << "application/octet-stream";
        QTest::newRow("aac named mp3") << fixtures_["aac"] << "audio/mpeg";
    }
    void undecodableInputFails() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, contentType);
        FfmpegAudioPlayer player(withOutput(Output::nullUnpaced));
        MemoryAudioSource source(bytes, contentType);
        PlayerEvents events(player);

        // Either the load fails, or playback reports an error: never audio, never a crash.
        auto load = track(player.setAudioSource(&source));
        QTRY_VERIFY_WITH_TIMEOUT(load->done, kWaitMs);
        if (load->error.isEmpty()) {
            awaitBlocking(player.play());
            QTRY_VERIFY2_WITH_TIMEOUT(!events.errors.isEmpty(), qPrintable(events.log.join(", ")),
                                      kWaitMs);
            const qsizetype error = events.log.indexOf("error: " + events.errors.first());
            QVERIFY2(events.log.value(error + 1).endsWith("/idle"),
                     qPrintable(events.log.join(", ")));
        }
        QVERIFY2(!events.saw(ProcessingState::completed), qPrintable(events.log.join(", ")));
        QCOMPARE(player.state().processingState, ProcessingState::idle);
        QVERIFY(source.allStreamsCancelled());
    }

    void requestFailureFailsTheLoad() {
        FfmpegAudioPlayer player(withOutput(Output::nullPaced));
        MemoryAudioSource source(fixtures_["mp3"]);
        source.setRequestFailure(QStringLiteral("connection refused"));
        PlayerEvents events(player);

        QVERIFY_THROWS_EXCEPTION(AudioPlayerError, awaitBlocking(player.setAudioSource(&source)));

        QCOMPARE(events.log, (QStringList{"paused/loading", "paused/idle"}));
        QCOMPARE(source.requestCount(), 1);
        try {
            awaitBlocking(player.setAudioSource(&source));
            QFAIL("the second load succeeded");
        } catch (const AudioPlayerError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("connection refused"));
        }
    }

    void streamFailureDuringPlaybackIsAPlaybackError() {
        FfmpegAudioPlayer player(withOutput(Output::nullPaced));
        MemoryAudioSource source(fixtures_["mp3"]);
        source.setEnding(Ending::fail, QStringLiteral("connection reset by peer"));
        PlayerEvents events(player);

        awaitBlocking(player.setAudioSource(&source));
        awaitBlocking(player.play());
        QTRY_VERIFY_WITH_TIMEOUT(player.state().processingState == ProcessingState::idle, kWaitMs);

        QCOMPARE(events.errors.size(), 1);
        QVERIFY2(events.errors.first().contains("connection reset by peer"),
                 qPrintable(events.errors.first()));
        // The error first, then the drop to idle.
        QCOMPARE(events.log.mid(events.log.size() - 2),
                 (QStringList{"error: " + events.errors.first(), "playing/idle"}));
        QVERIFY(source.allStreamsCancelled());
    }

    void loadWithoutAudioTimesOut() {
        FfmpegAudioPlayer::Options options = withOutput(Output::nullPaced);
        options.loadTimeout = 300ms;
        FfmpegAudioPlayer player(options);
        MemoryAudioSource source(fixtures_["mp3"]);
        source.setStall(0, std::nullopt);
        PlayerEvents events(player);

        QVERIFY_THROWS_EXCEPTION(AudioPlayerError, awaitBlocking(player.setAudioSource(&source)));

        QCOMPARE(events.log, (QStringList{"paused/loading", "paused/idle"}));
        QVERIFY(source.allStreamsCancelled());
    }

    // --- taking a source away

    void pendingLoadEndsWhenSupersededOrStopped_data() {
        QTest::addColumn<bool>("setAnother");
        QTest::newRow("another source set") << true;
        QTest::newRow("stopped") << false;
    }
    void pendingLoadEndsWhenSupersededOrStopped() {
        QFETCH(bool, setAnother);
        FfmpegAudioPlayer player(withOutput(Output::nullPaced));
        MemoryAudioSource stalled(fixtures_["mp3"]);
        stalled.setStall(0, std::nullopt);
        MemoryAudioSource good(fixtures_["mp3"]);

        auto first = track(player.setAudioSource(&stalled));
        QTRY_COMPARE_WITH_TIMEOUT(stalled.requestCount(), 1, kWaitMs);
        if (setAnother) {
            awaitBlocking(player.setAudioSource(&good));
            QVERIFY(player.state().processingState != ProcessingState::idle);
        } else {
            awaitBlocking(player.stop());
            QCOMPARE(player.state(), (PlayerState{false, ProcessingState::idle}));
        }

        QTRY_VERIFY_WITH_TIMEOUT(first->done, kWaitMs);
        QVERIFY2(first->error.startsWith("load cancelled"), qPrintable(first->error));
        QVERIFY(stalled.allStreamsCancelled());
        QCOMPARE(stalled.requestCount(), 1);
    }

    void sameSourceAgainIsReadAnew() {
        FfmpegAudioPlayer player(withOutput(Output::nullPaced));
        MemoryAudioSource source(fixtures_["mp3"]);
        source.setPacing(4000, 100ms);
        source.setEnding(Ending::keepOpen);
        PlayerEvents events(player);
        awaitBlocking(player.setAudioSource(&source));
        awaitBlocking(player.play());
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), (PlayerState{true, ProcessingState::ready}),
                                  kWaitMs);
        events.log.clear();
        events.states.clear();

        awaitBlocking(player.setAudioSource(&source));

        QCOMPARE(source.requestCount(), 2);
        QCOMPARE(source.requests()[1], MemoryAudioSource::Range());
        QVERIFY(source.streams()[0]->isCancelled());
        QVERIFY(!source.streams()[1]->isCancelled());
        // Still playing: the new read plays as soon as it is buffered.
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), (PlayerState{true, ProcessingState::ready}),
                                  kWaitMs);
        QCOMPARE(events.states.first(), (PlayerState{true, ProcessingState::loading}));
    }

    void stopReleasesTheSourceAndGoesQuiet() {
        FfmpegAudioPlayer player(withOutput(Output::nullPaced));
        MemoryAudioSource source(fixtures_["mp3"]);
        source.setPacing(4000, 100ms);
        source.setEnding(Ending::keepOpen);
        PlayerEvents events(player);
        awaitBlocking(player.setAudioSource(&source));
        awaitBlocking(player.play());
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), (PlayerState{true, ProcessingState::ready}),
                                  kWaitMs);

        awaitBlocking(player.stop());

        QCOMPARE(player.state(), (PlayerState{false, ProcessingState::idle}));
        QCOMPARE(events.states.last(), player.state());
        QVERIFY(source.allStreamsCancelled());
        const int signalsAtStop = events.size();
        const qint64 framesAtStop = player.framesOutput();
        QTest::qWait(500);
        QCOMPARE(events.size(), signalsAtStop);
        QCOMPARE(source.requestCount(), 1);
        QCOMPARE(player.framesOutput(), framesAtStop);
    }

    void teardownInAnyState_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("disposeFirst");
        for (const char* phase : {"loading", "playing", "completed", "failed"}) {
            QTest::addRow("%s, disposed twice", phase) << phase << true;
            QTest::addRow("%s, destroyed", phase) << phase << false;
        }
    }
    void teardownInAnyState() {
        QFETCH(QString, phase);
        QFETCH(bool, disposeFirst);
        auto player = std::make_unique<FfmpegAudioPlayer>(withOutput(Output::nullPaced));
        MemoryAudioSource source(fixtures_["mp3"]);
        PlayerEvents events(*player);
        std::shared_ptr<TaskState<bool>> load;
        if (phase == "loading") {
            source.setStall(0, std::nullopt);
            load = track(player->setAudioSource(&source));
            QTRY_COMPARE_WITH_TIMEOUT(source.requestCount(), 1, kWaitMs);
        } else if (phase == "playing") {
            source.setEnding(Ending::keepOpen);
            awaitBlocking(player->setAudioSource(&source));
            awaitBlocking(player->play());
            QTRY_COMPARE_WITH_TIMEOUT(player->state().processingState, ProcessingState::ready,
                                      kWaitMs);
        } else if (phase == "completed") {
            playToEnd(*player, source, events);
            if (QTest::currentTestFailed()) {
                return;
            }
        } else {
            source.setEnding(Ending::fail, QStringLiteral("gone"));
            awaitBlocking(player->setAudioSource(&source));
            awaitBlocking(player->play());
            QTRY_VERIFY_WITH_TIMEOUT(!events.errors.isEmpty(), kWaitMs);
        }
        const int signalsBefore = events.size();

        if (disposeFirst) {
            player->dispose();
            player->dispose();
            QTest::qWait(200);
            QCOMPARE(events.size(), signalsBefore);
            // A disposed player takes no new source.
            QVERIFY_THROWS_EXCEPTION(AudioPlayerError,
                                     awaitBlocking(player->setAudioSource(&source)));
        }
        player.reset();

        QVERIFY(source.allStreamsCancelled());
        if (load) {
            QTRY_VERIFY_WITH_TIMEOUT(load->done, kWaitMs);
            QVERIFY(!load->error.isEmpty());
        }
        QTest::qWait(100);
        QCOMPARE(events.size(), signalsBefore);
    }

    void volumeIsClamped_data() {
        QTest::addColumn<double>("asked");
        QTest::addColumn<double>("kept");
        QTest::newRow("below") << -0.5 << 0.0;
        QTest::newRow("inside") << 0.3 << 0.3;
        QTest::newRow("above") << 1.7 << 1.0;
    }
    void volumeIsClamped() {
        QFETCH(double, asked);
        QFETCH(double, kept);
        FfmpegAudioPlayer player(withOutput(Output::nullPaced));
        QCOMPARE(player.volume(), 1.0);
        player.setVolume(asked);
        QCOMPARE(player.volume(), kept);
    }
};

QTEST_GUILESS_MAIN(TestFfmpegAudioPlayer)
#include "tst_ffmpeg_audio_player.moc"
