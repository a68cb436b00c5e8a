// Real sound end to end: a loopback stream of one-second tones goes through the time-shift
// source, the FFmpeg player and QAudioSink into a PulseAudio null sink, whose monitor is
// recorded and read back tone by tone. Runs under scripts/headless-env.sh.
#include <QAudioDevice>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "audio/ffmpeg_audio_player.h"
#include "audio/time_shift_audio_source.h"
#include "ci_skip.h"
#include "live_stream.h"
#include "test_http_server.h"
#include "tone_sequence.h"
#include "wait_for.h"

namespace {

constexpr int toneCount = 40;
constexpr int recordRate = 48000;
constexpr qint64 bytesPerSecond = 16000;  // 128 kbit/s

// Cuts the silence before the first tone and after the last.
QList<ToneSequence::Segment> trimmed(QList<ToneSequence::Segment> segments) {
    while (!segments.isEmpty() && segments.first().tone < 0) {
        segments.removeFirst();
    }
    while (!segments.isEmpty() && segments.last().tone < 0) {
        segments.removeLast();
    }
    return segments;
}

}  // namespace

class TestAudioWholePath : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void tonesPlayInOrderWithoutGapsAndRewindJumpsBack();

private:
    QList<qint16> record(const std::function<void()>& during);

    QTemporaryDir dir_;
    QByteArray mp3_;
};

void TestAudioWholePath::initTestCase() {
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        if (qEnvironmentVariableIsSet("KOV_REQUIRE_AUDIO")) {
            QFAIL("no audio output: the PulseAudio null sink did not come up");
        }
        KOV_SKIP_OUTSIDE_CI("needs a sound server: run under scripts/headless-env.sh");
    }
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty());
    QVERIFY(dir_.isValid());
    LiveStream stream;
    stream.seconds = toneCount;
    stream.expression = ToneSequence(toneCount).ffmpegExpression();
    mp3_ = encodeLiveStream(dir_.filePath(QStringLiteral("tones.mp3")), stream);
    QVERIFY(mp3_.size() > toneCount * bytesPerSecond / 2);
}

QList<qint16> TestAudioWholePath::record(const std::function<void()>& during) {
    const QString path = dir_.filePath(QStringLiteral("monitor.raw"));
    QProcess parec;
    parec.start(QStringLiteral("parec"),
                {"-d", "test_null.monitor", "--raw", "--format=s16le",
                 QStringLiteral("--rate=%1").arg(recordRate), "--channels=1", "--latency-msec=20",
                 "--file-format=raw", path});
    if (!parec.waitForStarted()) {
        return {};
    }
    // Recording has begun once the monitor's first samples reach the file.
    if (!QTest::qWaitFor([&] { return QFileInfo(path).size() > 0; }, 10'000)) {
        return {};
    }
    during();
    QTest::qWait(300);  // the tail of the sound, still on its way through the sink
    parec.terminate();
    parec.waitForFinished();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray raw = file.readAll();
    QList<qint16> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.constData(), size_t(samples.size()) * 2);
    return samples;
}

void TestAudioWholePath::tonesPlayInOrderWithoutGapsAndRewindJumpsBack() {
    TestHttpServer server;
    QVERIFY(server.listen());
    const QByteArray mp3 = mp3_;
    auto route = TestHttpServer::Route::paced(bytesPerSecond, 64 * 1024);
    route.generator = [mp3](qint64 offset, qint64 length) { return mp3.mid(offset, length); };
    // Joined somewhere in the first three seconds, mid-frame, as a live mount is.
    route.withHeader("Content-Type", "audio/mpeg").startingAtRandom(40, 3 * bytesPerSecond);
    server.setRoute("/stream", route);

    TimeShiftAudioSource source(server.url(QStringLiteral("/stream")));
    FfmpegAudioPlayer player;
    QString playbackError;
    connect(&player, &AudioPlayer::playbackError, this,
            [&](const QString& message) { playbackError = message; });

    // Twelve seconds behind the live edge lies well behind wherever playback began (the live
    // edge at the first read, which the 4 s burst may or may not have reached).
    constexpr int rewindSeconds = 12;
    qint64 rewindAtMs = 0;
    qint64 rewindBase = 0;
    QElapsedTimer clock;
    const QList<qint16> samples = record([&] {
        clock.start();
        awaitBlocking(player.setAudioSource(&source));
        awaitBlocking(player.play());
        QTest::qWait(9000);
        rewindAtMs = clock.elapsed();
        awaitBlocking(source.setRewindOffsetBytes(rewindSeconds * bytesPerSecond));
        rewindBase = source.baseOffset().value_or(-1);
        awaitBlocking(player.setAudioSource(&source));
        awaitBlocking(player.play());
        QTest::qWait(6000);
        awaitBlocking(player.stop());
    });
    awaitBlocking(source.disposeSource());
    QVERIFY2(playbackError.isEmpty(), qPrintable(playbackError));
    QVERIFY(samples.size() > recordRate * 10);

    const ToneSequence tones(toneCount);
    const QList<ToneSequence::Segment> heard = trimmed(tones.segments(samples, recordRate));
    const QString seen = ToneSequence::describe(heard);
    qInfo().noquote() << "heard:" << seen;
    QVERIFY2(heard.size() >= 10, qPrintable(seen));

    // Before the rewind the tones rise by one per second with no hole between them; after it
    // they rise again from the tone at the new base offset. The reload itself may leave a
    // short silence; steady playback may not.
    QList<ToneSequence::Segment> audible;
    for (const auto& segment : heard) {
        if (segment.tone >= 0) {
            audible.append(segment);
            continue;
        }
        const bool aroundRewind = std::abs(segment.startMs - 300 - rewindAtMs) < 1500;
        QVERIFY2(segment.lengthMs <= (aroundRewind ? 600 : ToneSequence::windowMs),
                 qPrintable("a gap in the sound: " + seen));
    }
    int backwardSteps = 0;
    double resumedAt = -1;
    for (qsizetype i = 1; i < audible.size(); ++i) {
        const auto& before = audible[i - 1];
        const auto& current = audible[i];
        const bool wholeTone = i + 1 < audible.size() && audible[i + 1].tone == current.tone + 1 &&
                               before.tone == current.tone - 1;
        if (wholeTone) {
            QVERIFY2(std::abs(current.lengthMs - 1000) <= 150,
                     qPrintable("a tone of the wrong length: " + seen));
        }
        if (current.tone == before.tone + 1) {
            continue;
        }
        QVERIFY2(current.tone < before.tone, qPrintable("tones skipped: " + seen));
        ++backwardSteps;
        // Where the stream resumed, in seconds: `current` ends on its tone's last moment.
        resumedAt = current.tone + 1 - current.lengthMs / 1000.0;
    }
    QCOMPARE(backwardSteps, 1);
    // A constant bit rate: the offset in bytes names the second of the stream, counted from
    // where the connection joined it.
    QCOMPARE(server.requests().size(), 1);
    const double expected =
        double(server.requests().first().bodyStart + rewindBase) / bytesPerSecond;
    qInfo() << "resumed at" << resumedAt << "s of the stream, base offset at" << expected << "s";
    QVERIFY2(std::abs(resumedAt - expected) <= 0.3,
             qPrintable(QStringLiteral("resumed at %1 s, expected %2 s: %3")
                            .arg(resumedAt)
                            .arg(expected)
                            .arg(seen)));
}

QTEST_GUILESS_MAIN(TestAudioWholePath)
#include "tst_audio_whole_path.moc"
