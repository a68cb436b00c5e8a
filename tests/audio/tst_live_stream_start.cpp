// Live mounts as they are: no tags, no header frame, and a listener joins wherever the source
// is, mid-frame as a rule. The fixtures must look like that, and the decoder must start on such
// bytes with the stream's own format and the tone from its first PCM on.
#include <QAudioFormat>
#include <QMutex>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <numbers>
#include <vector>

#include "audio/adts_sync.h"
#include "audio/ffmpeg_audio_player.h"
#include "audio/ffmpeg_decoder.h"
#include "audio/pcm_buffer.h"
#include "audio/source_reader.h"
#include "audio/time_shift_audio_source.h"
#include "ci_skip.h"
#include "live_stream.h"
#include "memory_audio_source.h"
#include "message_capture.h"
#include "test_http_server.h"
#include "wait_for.h"

using Codec = LiveStream::Codec;
Q_DECLARE_METATYPE(LiveStream::Codec)
Q_DECLARE_METATYPE(AdtsSync::Outcome)

namespace {

constexpr int kWaitMs = 15'000;
constexpr int kOutputRate = 48000;
// Encoder delay and the padding of the last frame.
constexpr double kSlackSeconds = 0.08;

int samplesPerFrame(Codec codec, int sampleRate) {
    return codec == Codec::aac ? 1024 : sampleRate >= 32000 ? 1152 : 576;
}

/// Audio a join may lose: the frame it cuts, and for MP3 those whose data the bit reservoir
/// holds before the first whole frame (at most 511 bytes back).
double joinLossSeconds(const QByteArray& whole, Codec codec) {
    const FrameHeader first = frameHeaderAt(whole, 0, codec);
    const qsizetype frames = codec == Codec::mp3 ? 1 + (511 + first.length - 1) / first.length : 2;
    return double(frames) * samplesPerFrame(codec, first.sampleRate) / first.sampleRate;
}

/// Seconds of audio in the whole frames that begin at or after `from`.
double secondsFrom(const QByteArray& whole, Codec codec, qsizetype from) {
    const QList<qsizetype> starts = frameStarts(whole, codec);
    if (starts.isEmpty()) {
        return -1;
    }
    const FrameHeader first = frameHeaderAt(whole, 0, codec);
    const auto frames = std::count_if(starts.begin(), starts.end(),
                                      [from](qsizetype start) { return start >= from; });
    return double(frames) * samplesPerFrame(codec, first.sampleRate) / first.sampleRate;
}

/// What decoded PCM holds: silence, then the tone, and nothing else.
struct PcmVerdict {
    double audibleSeconds = 0;
    double leadingSilenceSeconds = 0;
    QStringList faults;
};

/// Left channel of 16-bit stereo PCM at the output rate, judged in 20 ms windows: each is
/// silent, or carries the tone with next to nothing outside 240..640 Hz (a frame decoded from
/// the wrong bytes is a burst of broadband noise or a click) and no louder than it.
PcmVerdict judge(const QByteArray& pcm) {
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype frames = pcm.size() / 4;
    constexpr qsizetype window = kOutputRate / 50;  // 50 Hz a bin
    constexpr int firstBin = 240 / 50;
    constexpr int lastBin = 640 / 50;
    PcmVerdict verdict;
    bool heard = false;
    QString lastFault;  // of the last audible window
    std::vector<double> x(window);
    for (qsizetype start = 0; start + window <= frames; start += window) {
        double energy = 0, windowed = 0, peak = 0;
        for (qsizetype i = 0; i < window; ++i) {
            const double sample = samples[2 * (start + i)] / 32768.0;
            const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / window);
            x[i] = hann * sample;
            energy += sample * sample;
            windowed += x[i] * x[i];
            peak = std::max(peak, std::abs(sample));
        }
        const double at = double(start) / kOutputRate;
        if (std::sqrt(energy / window) < 0.005) {
            if (!heard) {
                verdict.leadingSilenceSeconds = at + double(window) / kOutputRate;
            }
            continue;
        }
        heard = true;
        verdict.audibleSeconds += double(window) / kOutputRate;
        // Power in the bins around the tone (Goertzel), against all of it (Parseval).
        double inBand = 0;
        for (int bin = firstBin; bin <= lastBin; ++bin) {
            const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * bin / window);
            double previous = 0, beforePrevious = 0;
            for (qsizetype i = 0; i < window; ++i) {
                const double current = x[i] + coefficient * previous - beforePrevious;
                beforePrevious = previous;
                previous = current;
            }
            inBand += previous * previous + beforePrevious * beforePrevious -
                      coefficient * previous * beforePrevious;
        }
        const double share = 2 * inBand / (windowed * window);
        lastFault.clear();
        if (share < 0.9 || peak > 0.2) {
            lastFault = QStringLiteral("%1 s: %2 of the power near the tone, peak %3")
                            .arg(at, 0, 'f', 3)
                            .arg(share, 0, 'f', 2)
                            .arg(peak, 0, 'f', 3);
            verdict.faults << lastFault;
        }
    }
    // The fixture's tone stops dead at its end, a click of its own.
    if (!lastFault.isEmpty()) {
        verdict.faults.removeLast();
    }
    return verdict;
}

QString contentTypeOf(Codec codec) {
    return codec == Codec::mp3 ? QStringLiteral("audio/mpeg") : QStringLiteral("audio/aac");
}

QString decodingLine(const FrameHeader& header) {
    return QStringLiteral("[player] decoding rate=%1 channels=%2 -> rate=%3 channels=2")
        .arg(header.sampleRate)
        .arg(header.channels)
        .arg(kOutputRate);
}

/// ADTS recordings in tests/audio/samples that the ffmpeg program cannot make: HE-AAC, whose SBR
/// doubles the rate the headers give and whose PS (v2) makes stereo of a mono core. `rate` and
/// `channels` are what the decoder must deliver. A new sample is one row here.
struct AdtsSample {
    const char* file;
    int rate;
    int channels;
};
const QList<AdtsSample> kAdtsSamples = {
    {"he-aac-v1.aac", 44100, 2},  // SBR on a 22.05-kHz stereo core
    {"he-aac-v2.aac", 44100, 2},  // SBR and parametric stereo on a 22.05-kHz mono core
};

/// The decoder alone on a memory source, its PCM collected on the test's thread.
struct DecodeRun {
    QString opened;
    QString failure;
    QByteArray pcm;
};

DecodeRun decode(const QByteArray& bytes, const QString& contentType) {
    MemoryAudioSource source(bytes, contentType);
    QObject context;
    QAudioFormat format;
    format.setSampleRate(kOutputRate);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    // Room for everything, so that the decoder never waits for a reader.
    auto pcm = std::make_shared<PcmBuffer>(16 * 1024 * 1024, 4, 4);
    QMutex mutex;
    DecodeRun run;
    FfmpegDecoder decoder(std::make_unique<SourceReader>(&source, &context), pcm, format,
                          {.opened =
                               [&](const QString& description) {
                                   QMutexLocker locker(&mutex);
                                   run.opened = description;
                               },
                           .openFailed =
                               [&](const QString& message) {
                                   QMutexLocker locker(&mutex);
                                   run.failure = QStringLiteral("open: ") + message;
                               },
                           .failed =
                               [&](const QString& message) {
                                   QMutexLocker locker(&mutex);
                                   run.failure = message;
                               }});
    decoder.start();
    char chunk[64 * 1024];
    (void)QTest::qWaitFor(
        [&] {
            while (const qsizetype n = pcm->read(chunk, sizeof chunk)) {
                run.pcm.append(chunk, n);
            }
            QMutexLocker locker(&mutex);
            return pcm->isDrained() || !run.failure.isEmpty();
        },
        kWaitMs);
    decoder.stop();
    if (!pcm->isDrained() && run.failure.isEmpty()) {
        run.failure = QStringLiteral("the decoder never finished");
    }
    return run;
}

}  // namespace

class TestLiveStreamStart : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QHash<QString, QByteArray> fixtures_;
    QHash<QString, LiveStream> recipes_;

    void make(const QString& name, const LiveStream& recipe) {
        recipes_[name] = recipe;
        fixtures_[name] = encodeLiveStream(dir_.filePath(name), recipe);
    }

    /// The table of places a listener may join at: `whole` is the stream, `start` where the
    /// connection begins in it.
    void addStartRows() {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<QByteArray>("whole");
        QTest::addColumn<qsizetype>("start");
        for (const QString& name : {QStringLiteral("mp3"), QStringLiteral("aac")}) {
            const QByteArray whole = fixtures_[name];
            const Codec codec = recipes_[name].codec;
            const QList<qsizetype> starts = frameStarts(whole, codec);
            QVERIFY2(starts.size() > 4, qPrintable(name));
            const qsizetype first = frameHeaderAt(whole, 0, codec).length;
            QTest::addRow("%s: at a frame", qPrintable(name)) << codec << whole << qsizetype(0);
            QTest::addRow("%s: one byte in", qPrintable(name)) << codec << whole << qsizetype(1);
            QTest::addRow("%s: middle of the first frame", qPrintable(name))
                << codec << whole << first / 2;
            QTest::addRow("%s: just before the second frame", qPrintable(name))
                << codec << whole << starts[1] - 1;
            // A header that is valid on its own, copied into the middle of the third frame's
            // data: only the frame that should follow it tells that it is no frame.
            QByteArray forged = whole;
            const qsizetype at = starts[2] + (starts[3] - starts[2]) / 2;
            forged.replace(at, 7, whole.mid(starts[2], 7));
            QTest::addRow("%s: a false sync in the frame data", qPrintable(name))
                << codec << forged << at;
        }
    }

private Q_SLOTS:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("the ffmpeg program is needed to make the stream fixtures");
        }
        QVERIFY(dir_.isValid());
        // The streams the audio and player suites play, made by the same function.
        make(QStringLiteral("mp3"), LiveStream{});
        make(QStringLiteral("mp3-32k-mono"), {Codec::mp3, 64, 32000, 1, 2, {}});
        make(QStringLiteral("mp3-22k-mono"), {Codec::mp3, 32, 22050, 1, 2, {}});
        make(QStringLiteral("aac"), {Codec::aac, 96, 44100, 2, 4, {}});
        make(QStringLiteral("aac-22k-mono"), {Codec::aac, 48, 22050, 1, 2, {}});
        make(QStringLiteral("tones"),
             {Codec::mp3, 128, 44100, 2, 4, QStringLiteral("0.5*sin(2*PI*(400+40*floor(t))*t)")});
        for (auto it = fixtures_.cbegin(); it != fixtures_.cend(); ++it) {
            QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
        }
    }

    void fixturesAreLikeALiveMount_data() {
        QTest::addColumn<QString>("name");
        QStringList names = fixtures_.keys();
        names.sort();
        for (const QString& name : std::as_const(names)) {
            QTest::newRow(qPrintable(name)) << name;
        }
    }
    void fixturesAreLikeALiveMount() {
        QFETCH(QString, name);
        const QByteArray bytes = fixtures_[name];
        const LiveStream recipe = recipes_[name];

        const FrameHeader first = frameHeaderAt(bytes, 0, recipe.codec);
        QVERIFY2(first.length > 0, bytes.left(16).toHex(' ').constData());
        QVERIFY(!bytes.startsWith("ID3"));
        QVERIFY(bytes.mid(bytes.size() - 128, 3) != "TAG");
        const QByteArray firstFrame = bytes.left(first.length);
        QVERIFY2(!firstFrame.contains("Xing") && !firstFrame.contains("Info"),
                 "the first frame is a header frame");
        QCOMPARE(first.sampleRate, recipe.sampleRate);
        QCOMPARE(first.channels, recipe.channels);
        // Nothing but frames, one after the other, to the last byte.
        const QList<qsizetype> starts = frameStarts(bytes, recipe.codec);
        QVERIFY(!starts.isEmpty());
        const double seconds = double(starts.size()) *
                               samplesPerFrame(recipe.codec, recipe.sampleRate) / recipe.sampleRate;
        QVERIFY2(std::abs(seconds - recipe.seconds) < 0.1, qPrintable(QString::number(seconds)));
    }

    void fileEncodingIsNotLikeALiveMount() {
        // What the checks above are for: ffmpeg's defaults for a file add both.
        const QString path = dir_.filePath(QStringLiteral("file.mp3"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=1", "-c:a", "libmp3lame", path});
        QVERIFY(ffmpeg.waitForFinished(60'000));
        QCOMPARE(ffmpeg.exitCode(), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("ID3"));
        QCOMPARE(frameHeaderAt(bytes, 0, Codec::mp3).length, 0);
        QVERIFY(frameStarts(bytes, Codec::mp3).isEmpty());
    }

    void adtsSyncFindsTheFirstWholeFrame_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<AdtsSync::Outcome>("outcome");
        QTest::addColumn<qsizetype>("offset");
        using enum AdtsSync::Outcome;
        const QByteArray aac = fixtures_["aac"];
        const QList<qsizetype> starts = frameStarts(aac, Codec::aac);
        QVERIFY(starts.size() > 6);
        const QByteArray frames = aac.left(starts[5]);
        const QByteArray junk("\x12\x34\xff\xf1\x00", 5);  // a 12-bit sync, no header
        // A header that claims most of 8 KB, its frame cut short by the real ones.
        QByteArray liar = frames.left(7);
        liar[3] = char((liar[3] & 0xFC) | 0x03);
        liar[4] = char(0xF0);
        QByteArray otherRate = frames;
        otherRate[qsizetype(starts[1] + 2)] = char(otherRate[starts[1] + 2] ^ 0x04);

        QTest::newRow("nothing") << QByteArray() << none << qsizetype(0);
        QTest::newRow("whole frames") << frames << found << qsizetype(0);
        QTest::newRow("one header, the rest to come")
            << frames.left(starts[1] + 3) << needMore << qsizetype(0);
        QTest::newRow("two frames and the third header cut")
            << frames.left(starts[2] + 6) << needMore << qsizetype(0);
        QTest::newRow("junk, then frames") << junk + frames << found << qsizetype(junk.size());
        QTest::newRow("joined mid-frame")
            << frames.mid(starts[1] / 2) << found << starts[1] - starts[1] / 2;
        QTest::newRow("a long false frame does not hold up a real run")
            << liar + frames << found << qsizetype(liar.size());
        // The second header names another rate: neither it nor the first starts a run.
        QTest::newRow("a header that disagrees with its neighbours")
            << otherRate << found << starts[2];
        QTest::newRow("noise") << QByteArray(4096, char(0xFF)) << none << qsizetype(0);
    }
    void adtsSyncFindsTheFirstWholeFrame() {
        QFETCH(QByteArray, bytes);
        QFETCH(AdtsSync::Outcome, outcome);
        QFETCH(qsizetype, offset);
        const AdtsSync::Result result = AdtsSync::find(bytes);
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.offset, offset);
    }

    void adtsWithoutFramesIsLoggedAndFails() {
        QRandomGenerator random(20260101);
        QByteArray noise(80 * 1024, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        MessageCapture log;

        const DecodeRun run = decode(noise, QStringLiteral("audio/aac"));

        QVERIFY(!run.failure.isEmpty());
        QVERIFY2(log.lines().contains(QStringLiteral(
                     "[player] no run of ADTS frames in the first 65536 bytes; the demuxer "
                     "takes them as they are")),
                 qPrintable(log.lines().join('\n')));
    }

    void decoderStartsAnywhere_data() { addStartRows(); }
    void decoderStartsAnywhere() {
        QFETCH(Codec, codec);
        QFETCH(QByteArray, whole);
        QFETCH(qsizetype, start);
        MessageCapture log;

        const DecodeRun run = decode(whole.mid(start), contentTypeOf(codec));

        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY2(run.opened.startsWith(codec == Codec::mp3 ? "format=mp3" : "format=aac"),
                 qPrintable(run.opened));
        // The stream's own format from the first frame on: no false header changed it.
        const QStringList formats = log.lines().filter(QStringLiteral("[player] decoding rate="));
        QCOMPARE(formats, QStringList{decodingLine(frameHeaderAt(whole, 0, codec))});
        const PcmVerdict verdict = judge(run.pcm);
        QVERIFY2(verdict.faults.isEmpty(), qPrintable(verdict.faults.join("; ")));
        // A frame or two may be lost at the join; not more.
        const double expected = secondsFrom(whole, codec, start);
        const double loss = joinLossSeconds(whole, codec);
        QVERIFY2(verdict.audibleSeconds > expected - loss - kSlackSeconds &&
                     verdict.audibleSeconds < expected + kSlackSeconds,
                 qPrintable(QStringLiteral("%1 s audible, %2 s expected")
                                .arg(verdict.audibleSeconds)
                                .arg(expected)));
        QVERIFY2(verdict.leadingSilenceSeconds <= loss + 0.02,
                 qPrintable(QString::number(verdict.leadingSilenceSeconds)));
    }

    void adtsDecodesToItsFullFormat_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("LC stereo 44.1 kHz") << fixtures_[QStringLiteral("aac")] << 44100 << 2;
        QTest::newRow("LC mono 22.05 kHz")
            << fixtures_[QStringLiteral("aac-22k-mono")] << 22050 << 1;
        for (const AdtsSample& sample : kAdtsSamples) {
            QFile file(QStringLiteral(KOV_AUDIO_SAMPLES_DIR "/") + QLatin1String(sample.file));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            QTest::newRow(sample.file) << file.readAll() << sample.rate << sample.channels;
        }
    }
    void adtsDecodesToItsFullFormat() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, rate);
        QFETCH(int, channels);
        MessageCapture log;

        const DecodeRun run = decode(bytes, QStringLiteral("audio/aac"));

        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QCOMPARE(run.opened, QStringLiteral("format=aac codec=aac"));
        // Implicit SBR may show only after the first frames, changing the format once: the
        // stream plays in the last one.
        const QStringList formats = log.lines().filter(QStringLiteral("[player] decoding rate="));
        QVERIFY(!formats.isEmpty());
        QCOMPARE(formats.last(),
                 QStringLiteral("[player] decoding rate=%1 channels=%2 -> rate=%3 channels=2")
                     .arg(rate)
                     .arg(channels)
                     .arg(kOutputRate));
        // All of it: SBR doubles the samples of a frame as it doubles the rate, so the frames
        // in the headers give the length.
        const QList<qsizetype> starts = frameStarts(bytes, Codec::aac);
        QVERIFY2(!starts.isEmpty(), "not ADTS frames from the first byte on");
        const int headerRate = frameHeaderAt(bytes, 0, Codec::aac).sampleRate;
        const double expected =
            double(starts.size()) * samplesPerFrame(Codec::aac, headerRate) / headerRate;
        const double decoded = double(run.pcm.size()) / 4 / kOutputRate;
        QVERIFY2(
            std::abs(decoded - expected) < kSlackSeconds,
            qPrintable(
                QStringLiteral("%1 s decoded, %2 s in the frames").arg(decoded).arg(expected)));
    }

    void playerStartsAnywhere_data() { addStartRows(); }
    void playerStartsAnywhere() {
        QFETCH(Codec, codec);
        QFETCH(QByteArray, whole);
        QFETCH(qsizetype, start);
        MessageCapture log;
        FfmpegAudioPlayer::Options options;
        options.output = FfmpegAudioPlayer::Output::nullUnpaced;

        for (const bool loopback : {false, true}) {
            log.clear();
            FfmpegAudioPlayer player(options);
            QString error;
            connect(&player, &AudioPlayer::playbackError, this,
                    [&](const QString& message) { error = message; });
            std::unique_ptr<AudioSource> source;
            TestHttpServer server;
            // The program's own path: a time-shift download of a mount that starts the
            // connection at `start`, sending four times faster than real time.
            const qint64 bytesPerSecond = whole.size() / 4 * 4;
            if (loopback) {
                QVERIFY(server.listen());
                auto route = TestHttpServer::Route::paced(bytesPerSecond, 0);
                route.generator = [whole](qint64 offset, qint64 length) {
                    return whole.mid(offset, length);
                };
                route.withHeader("Content-Type", contentTypeOf(codec).toLatin1()).startingAt(start);
                server.setRoute("/mount", route);
                source = std::make_unique<TimeShiftAudioSource>(server.url("/mount"));
            } else {
                source =
                    std::make_unique<MemoryAudioSource>(whole.mid(start), contentTypeOf(codec));
            }

            awaitBlocking(player.setAudioSource(source.get()));
            awaitBlocking(player.play());
            QTRY_VERIFY_WITH_TIMEOUT(
                player.state().processingState == ProcessingState::completed || !error.isEmpty(),
                kWaitMs);

            const QString where = loopback ? QStringLiteral("loopback") : QStringLiteral("memory");
            QVERIFY2(error.isEmpty(), qPrintable(where + ": " + error));
            QCOMPARE(player.outputFormat().sampleRate(), kOutputRate);
            QCOMPARE(log.lines().filter(QStringLiteral("[player] decoding rate=")),
                     QStringList{decodingLine(frameHeaderAt(whole, 0, codec))});
            qint64 joinedAt = start;
            if (loopback) {
                auto* timeShift = static_cast<TimeShiftAudioSource*>(source.get());
                // The player's byte 0 is the live edge when it first read.
                joinedAt += timeShift->baseOffset().value_or(0);
                awaitBlocking(timeShift->disposeSource());
            }
            const double played = double(player.framesOutput()) / kOutputRate;
            const double expected = secondsFrom(whole, codec, joinedAt);
            QVERIFY2(played > expected - joinLossSeconds(whole, codec) - kSlackSeconds &&
                         played < expected + 2 * kSlackSeconds,
                     qPrintable(QStringLiteral("%1: %2 s played, %3 s expected")
                                    .arg(where)
                                    .arg(played)
                                    .arg(expected)));
        }
    }
};

QTEST_GUILESS_MAIN(TestLiveStreamStart)
#include "tst_live_stream_start.moc"
