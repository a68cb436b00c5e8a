/*
 * Drives a time-shift audio source against a loopback HTTP server and checks which bytes, lengths,
 * errors and log lines come out. The server's body encodes each byte's offset, so comparing a read
 * with the generated pattern proves both its position and that nothing is missing. A typical test
 * builds a station, makes the first read (which starts the download and fixes the base offset),
 * moves the base by a rewind, reads again and disposes the source. Age is driven by a manual
 * clock, while network arrival runs in real time through the Qt event loop. The ICY parser is also
 * tested directly, without a server.
 */
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <limits>
#include <optional>

#include "async/manual_clock.h"
#include "audio/icy_metadata_stripper.h"
#include "audio/time_shift_audio_source.h"
#include "audio/time_shift_download.h"
#include "ci_skip.h"
#include "message_capture.h"
#include "net/radio_http_overrides.h"
#include "self_signed_certificate.h"
#include "test_http_server.h"
#include "trusted_certificate.h"
#include "wait_for.h"

using namespace std::chrono_literals;
using Route = TestHttpServer::Route;
using Fault = TestHttpServer::Fault;
using Offset = std::optional<qint64>;
// QFETCH and addColumn carry values in a QVariant, which needs both types known to the meta-type
// system. An empty Offset in a data row stands for a range bound that was not given, which is
// different from Offset(0).
Q_DECLARE_METATYPE(Offset)
Q_DECLARE_METATYPE(TestHttpServer::Fault)

namespace {

// Installed before the first test and compared with the User-Agent the server receives, over http
// and https alike.
const QByteArray testAgent = "KOV Station/1.0 (time-shift test)";
const QString disposedMessage = QStringLiteral("TimeShiftAudioSource was disposed");
// 2^31 - 1, the total from which the length of an open-ended read is counted down: a read mapped
// to absolute offset 400 announces 2147483647 - 400.
constexpr qint64 openEnded = 2147483647;
// Upper bound for the waits on loopback traffic. A wait ends as soon as its condition holds, so a
// large value costs time only when a test is about to fail.
constexpr int loopbackWaitMs = 10'000;

/// The test server's default endless body: the byte at absolute offset N is N % 256, so any
/// piece shows where it was cut from.
QByteArray pattern(qint64 from, qint64 length) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i) {
        // The remainder runs from 0 to 255 and is narrowed to char, so values from 128 up become
        // negative where char is signed. That does no harm, because expected and received bytes
        // are compared as the same type.
        bytes[i] = char((from + i) % 256);
    }
    return bytes;
}

/// Exactly `bytes` body bytes at once, then the connection stays open and silent.
Route heldThenSilent(qint64 bytes) {
    return Route::paced(16000, bytes).withFault(Fault::Stall, bytes);
}

/// Everything queued on the stream now, without waiting.
QByteArray drain(AudioByteStream& stream) {
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        // A zero timeout makes this a poll: the first status other than Data stops the loop. End,
        // failure and "nothing yet" look the same to the caller, so tests that care how a stream
        // finished use readToEnd instead.
        const AudioByteStream::ReadResult result = stream.read(buffer, sizeof buffer, 0ms);
        if (result.status != AudioByteStream::ReadStatus::Data) {
            return bytes;
        }
        bytes.append(buffer, result.bytes);
    }
}

/// What the stream brings until it has at least `bytes`; less when the wait runs out.
QByteArray drainAtLeast(AudioByteStream& stream, qsizetype bytes) {
    QByteArray read;
    // qWaitFor runs the event loop between attempts, which lets more of the download arrive. Its
    // verdict is dropped on purpose, since the caller sees from the size of the result whether the
    // wait succeeded.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            read += drain(stream);
            return read.size() >= bytes;
        },
        loopbackWaitMs));
    return read;
}

/// Reads the stream, running the event loop, until it ends or fails; returns how it ended.
AudioByteStream::ReadStatus readToEnd(AudioByteStream& stream, QByteArray& bytes) {
    // New data is appended to `bytes`, not written over it, so a caller can pass what an earlier
    // drain returned and get the whole stream in one array.
    char buffer[64 * 1024];
    QDeadlineTimer deadline(loopbackWaitMs);
    while (!deadline.hasExpired()) {
        const AudioByteStream::ReadResult result = stream.read(buffer, sizeof buffer, 0ms);
        switch (result.status) {
            case AudioByteStream::ReadStatus::Data:
                bytes.append(buffer, result.bytes);
                break;
            case AudioByteStream::ReadStatus::TimedOut:
                // The read itself does not wait, so the event loop has to turn here; otherwise the
                // download would make no progress and the loop would spin until the deadline.
                QTest::qWait(5);
                break;
            default:
                return result.status;
        }
    }
    // Reached only when the deadline passes. A stream that finishes in time returns End or Failed
    // above, so TimedOut as the overall result means that it neither ended nor failed.
    return AudioByteStream::ReadStatus::TimedOut;
}

/// An answer together with what was true the moment it came back.
struct Answer {
    AudioSourceResponse response;
    qint64 liveEdge = 0;
    QByteArray bytes;  // what the stream held
    bool closed = false;
};

// Takes the live edge, the closed flag and the queued bytes straight after the answer, with no
// suspension in between, so the three describe one moment. Sampling them after awaitBlocking had
// returned would leave that to chance. The source is held by reference and must outlive the task;
// the bounds are copied into the coroutine.
QCoro::Task<Answer> answerOf(TimeShiftAudioSource& source, Offset start, Offset end) {
    Answer answer;
    answer.response = co_await source.request(start, end);
    answer.liveEdge = source.totalBytes();
    answer.closed = answer.response.stream->isClosed();
    answer.bytes = drain(*answer.response.stream);
    co_return answer;
}

/// The failure message of a request expected to fail; empty when it did not.
QString failureOf(TimeShiftAudioSource& source, Offset start = {}, Offset end = {}) {
    try {
        // An exception thrown inside the request comes out of awaitBlocking and is turned into
        // text below. When the request succeeds, its response is thrown away.
        awaitBlocking(source.request(start, end));
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Drops lines from other parts of the program, so that tests can compare the whole list or pick a
// line by index: 0 is the opening, 1 the response head.
QStringList timeshiftLines(const MessageCapture& capture) {
    return capture.lines().filter(QRegularExpression(QStringLiteral("^\\[timeshift\\] ")));
}

/// A loopback server with one route and a source on it, on a manual clock.
struct Station {
    // Listening comes first because the URL handed to the source needs the server's address. A
    // constructor cannot use QVERIFY, so the outcome is kept in `listening` and each test checks
    // it before going on. Creating the source sends no request yet; the first read does that.
    explicit Station(const Route& route) : listening(server.listen()) {
        server.setRoute("/live", route);
        source = std::make_unique<TimeShiftAudioSource>(server.url(QStringLiteral("/live")), clock);
    }

    /// The first read (which opens the download), then waits until `bytes` are held.
    Answer openAndHold(qint64 bytes) {
        // The answer is captured before the wait, so its live edge and bytes belong to the first
        // read. Whatever arrives during the wait stays queued on its stream.
        Answer first = awaitBlocking(answerOf(*source, {}, {}));
        // The threshold is an absolute offset, counted from the start of the download and not from
        // the base. A timeout only warns, and the test's own comparisons then show the shortfall.
        if (!QTest::qWaitFor([&] { return source->totalBytes() >= bytes; }, loopbackWaitMs)) {
            qWarning("only %lld bytes arrived", source->totalBytes());
        }
        return first;
    }

    // The order of these members matters. `listening` is initialised by calling the server, so the
    // server must be declared first; destruction runs in reverse, so the source goes before the
    // clock and the server it was built with.
    TestHttpServer server;
    bool listening;
    ManualClock clock;
    std::unique_ptr<TimeShiftAudioSource> source;
};

/// An ICY body: `interval` audio bytes (the pattern, counted in audio bytes), then a
/// metadata block of 16 × blocks[i] bytes, for each entry of `blocks`; then `tail` audio
/// bytes. `audio` receives the audio alone.
QByteArray icyBody(qint64 interval, const QList<int>& blocks, qint64 tail, QByteArray& audio) {
    QByteArray body;
    audio.clear();
    for (const int block : blocks) {
        // The pattern continues from the audio collected so far and ignores metadata. With
        // interval 10, the second run therefore starts at value 10 although it lies further into
        // the body, and a metadata byte left in the output breaks the comparison.
        const QByteArray run = pattern(audio.size(), interval);
        audio += run;
        body += run;
        body += char(block);
        QByteArray text = "StreamTitle='" + QByteArray::number(block) + "';";
        // Pads with zero bytes to the announced size, or cuts down to it. For block 1 the text is
        // exactly 16 bytes; for block 2 it gets 16 zero bytes; for block 0 it is cut to nothing,
        // which leaves the length byte alone.
        text = text.leftJustified(block * 16, '\0', true);
        body += text;
    }
    const QByteArray rest = pattern(audio.size(), tail);
    audio += rest;
    body += rest;
    return body;
}

}  // namespace

// Qt Test runs the private slots in order and calls a slot once per row of its `_data` twin. The
// server, clock and source are built inside each test that needs them, so no test depends on what
// another left behind. A failed check returns from the slot at once, and the local objects are
// then cleaned up by their destructors.
class TestTimeShiftAudioSource : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the other slots, so the agent is in place before the first download is
    // opened.
    void initTestCase() { RadioHttpOverrides::install(QString::fromLatin1(testAgent)); }

    // --- opening and the first read

    void firstReadStartsAtTheLiveEdge() {
        Station station(Route::paced(16000, 4000));
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        QVERIFY(!source.isStarted());

        const Answer first = awaitBlocking(answerOf(source, {}, {}));
        // The base has a value once the first read has been answered. How many bytes had arrived
        // by then varies from run to run, so it is read back here and expected values are built
        // from it.
        const qint64 base = *source.baseOffset();
        QCOMPARE(base, first.liveEdge);
        // The first read starts at the live edge itself, so at the moment of the answer nothing
        // lies behind it to be served, however much the buffer already holds.
        QCOMPARE(first.bytes, QByteArray());
        QVERIFY(!first.closed);
        QVERIFY(first.response.rangeRequestsSupported);
        QCOMPARE(first.response.sourceLength, Offset());
        // No start was asked for, so the answer names no offset, although the length below is
        // already counted from the mapped position.
        QCOMPARE(first.response.offset, Offset());
        QCOMPARE(first.response.contentLength, openEnded - base);
        QCOMPARE(first.response.contentType, QStringLiteral("audio/mpeg"));
        QCOMPARE(source.activeRequestCount(), 1);

        // Only what arrives afterwards, from the base on, without a gap.
        const QByteArray later = drainAtLeast(*first.response.stream, 2000);
        QVERIFY(later.size() >= 2000);
        QCOMPARE(later, pattern(base, later.size()));
        awaitBlocking(source.disposeSource());
    }

    // A live body arrives in many small pieces a second; after the start they are taken in
    // batches (each piece used to wake the program and the decoder), and nothing is lost.
    void liveBodyIsTakenInBatchesAfterTheStart() {
        Station station(Route::paced(16000, 4000));
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        const Answer first = awaitBlocking(answerOf(source, {}, {}));
        QByteArray heard = first.bytes;
        // Keeps the event loop turning for the given time and empties the stream every 20 ms or
        // so, collecting everything for the final comparison.
        const auto listen = [&](std::chrono::milliseconds span) {
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < span.count()) {
                QTest::qWait(20);
                heard += drain(*first.response.stream);
            }
        };
        // Waits past the unbatched phase with 300 ms to spare, so the chunk count taken next is a
        // baseline inside the batched phase.
        listen(TimeShiftDownload::startWithoutBatches + std::chrono::milliseconds(300));
        const qsizetype startChunks = source.chunkCount();

        const std::chrono::milliseconds span{1000};
        listen(span);
        // The difference equals the chunks that arrived only as long as none are evicted. The
        // manual clock is not advanced in this test, so none of them ages out of the window.
        const qsizetype batches = source.chunkCount() - startChunks;
        // One chunk per batch interval, plus two for batches falling on the edges of the measured
        // second. With an interval of 100 ms, for example, the limit would be 1000 / 100 + 2 = 12.
        QVERIFY2(batches <= span / TimeShiftDownload::batchInterval + 2,
                 qPrintable(QStringLiteral("%1 chunks in a second").arg(batches)));
        // A lower bound, so that a stream that stopped delivering cannot pass as a well-batched
        // one.
        QVERIFY(batches >= 5);
        // Guards the test itself: the unbatched start must have produced more chunks than the
        // limit above. If the route sent so few pieces anyway, the upper bound would hold without
        // batching.
        QVERIFY2(startChunks > span / TimeShiftDownload::batchInterval + 2,
                 "the route sends too few pieces for batching to show");
        QCOMPARE(heard, pattern(*source.baseOffset(), heard.size()));
        QVERIFY(heard.size() >= 2 * 16000);
        awaitBlocking(source.disposeSource());
    }

    // Compares the complete log of one session, so an added, missing or reordered line fails it.
    // The capture has to exist before the first read, because the opening is logged there.
    void opensOneDownloadWithItsHeadersAndLogs() {
        Station station(heldThenSilent(1000).withHeader("Content-Type", "audio/aacp"));
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        MessageCapture capture;

        const Answer first = station.openAndHold(1000);
        // Between 0 and 1000 bytes may have arrived when the first read was answered, so the
        // expected log takes the number from here. Nothing has been evicted at that point, which
        // is why the same value fills both base and buffered.
        const qint64 base = first.liveEdge;
        // 2^40 is cut to the largest rewind, 2147483648, as the log shows. That reaches far behind
        // the 1000 bytes received, so the base stops at 0.
        awaitBlocking(source.setRewindOffsetBytes(qint64(1) << 40));
        // This bounded read logs active=1, not 2: the one counted is the first read, which is
        // still open, while a bounded read is complete when it is answered.
        awaitBlocking(answerOf(source, 0, 2));
        // A negative rewind counts as 0, which puts the base at the live edge, here 1000.
        awaitBlocking(source.setRewindOffsetBytes(-7));

        const QString url = station.server.url(QStringLiteral("/live")).toString();
        QCOMPARE(timeshiftLines(capture),
                 (QStringList{
                     "[timeshift] opening " + url + " window=60s",
                     "[timeshift] response status=200 contentType=audio/aacp",
                     QStringLiteral("[timeshift] request start=<live> end=<open> base=%1 "
                                    "buffered=%1B active=1")
                         .arg(base),
                     "[timeshift] rewind offset updated bytes=2147483648 base=0",
                     "[timeshift] request start=0 end=2 base=0 buffered=1000B active=1",
                     "[timeshift] rewind offset updated bytes=0 base=1000",
                 }));

        // Two reads and two rewinds were all served by a single HTTP request.
        QCOMPARE(station.server.requests().size(), 1);
        const TestHttpServer::Request request = station.server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QByteArray("/live"));
        QCOMPARE(request.header("Icy-MetaData"), QByteArray("1"));
        QCOMPARE(request.header("Accept"), QByteArray("*/*"));
        QCOMPARE(request.header("User-Agent"), testAgent);
        awaitBlocking(source.disposeSource());
    }

    void redirectIsFollowedAndOnlyTheTargetServed() {
        Station station(heldThenSilent(1000).withHeader("Content-Type", "audio/aacp"));
        QVERIFY(station.listening);
        Route moved = Route::fixed("moved").withHeader("Content-Type", "text/plain");
        // The route needs the full URL of the target, which is known only now that the server is
        // listening.
        moved.withHeader("Location", station.server.url(QStringLiteral("/live")).toEncoded());
        moved.status = 302;
        station.server.setRoute("/old", moved);
        // A second source, aimed at the old address. The station's own source is never read here
        // and so opens no download of its own.
        TimeShiftAudioSource source(station.server.url(QStringLiteral("/old")), station.clock);
        MessageCapture capture;

        const Answer first = awaitBlocking(answerOf(source, {}, {}));
        QCOMPARE(first.response.contentType, QStringLiteral("audio/aacp"));
        QTRY_COMPARE(source.totalBytes(), 1000);
        // Rewinding by exactly what is held puts the base at 0, so the whole body can be compared
        // and any byte of the redirect's own body would show.
        awaitBlocking(source.setRewindOffsetBytes(1000));
        QCOMPARE(awaitBlocking(answerOf(source, 0, 1000)).bytes, pattern(0, 1000));
        QCOMPARE(timeshiftLines(capture).value(1),
                 QStringLiteral("[timeshift] response status=200 contentType=audio/aacp"));
        awaitBlocking(source.disposeSource());
    }

    // --- mapping reads through the base offset

    void readsMapThroughTheBase_data() {
        // With 1000 bytes held, the base is 1000 minus the rewind, kept between the oldest byte
        // and the live edge. A rewind of 600 gives base 400, so start 0 and end 2 map to 400 and
        // 402: offset 400, two bytes, first byte 400.
        QTest::addColumn<qint64>("rewind");
        QTest::addColumn<Offset>("start");
        QTest::addColumn<Offset>("end");
        QTest::addColumn<Offset>("offset");
        QTest::addColumn<qint64>("contentLength");
        QTest::addColumn<qint64>("firstByte");  // absolute offset of the first byte sent
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<bool>("closed");
        // 1000 bytes held, the connection open and silent.
        QTest::newRow("first two bytes") << qint64(600) << Offset(0) << Offset(2) << Offset(400)
                                         << qint64(2) << qint64(400) << qint64(2) << true;
        // Without a start the answer carries no offset, yet the data still begins at the base. The
        // 600 bytes from 400 to 1000 come at once and the stream stays open for more.
        QTest::newRow("no range") << qint64(600) << Offset() << Offset() << Offset()
                                  << openEnded - 400 << qint64(400) << qint64(600) << false;
        QTest::newRow("open from 100") << qint64(600) << Offset(100) << Offset() << Offset(500)
                                       << openEnded - 500 << qint64(500) << qint64(500) << false;
        // Start 500 maps to 900 and end 5000 to 5400, which is cut back to the live edge at 1000.
        // That leaves 100 bytes; the read is closed and does not wait for the rest.
        QTest::newRow("end past the live edge")
            << qint64(600) << Offset(500) << Offset(5000) << Offset(900) << qint64(100)
            << qint64(900) << qint64(100) << true;
        // 1000 - 5000 would be negative, so the base stops at 0, the oldest byte held.
        QTest::newRow("rewind beyond what is held")
            << qint64(5000) << Offset(0) << Offset(10) << Offset(0) << qint64(10) << qint64(0)
            << qint64(10) << true;
        QTest::newRow("negative rewind is none")
            << qint64(-50) << Offset(0) << Offset() << Offset(1000) << openEnded - 1000
            << qint64(1000) << qint64(0) << false;
        // Start maps to 400 - 1000 = -600 and is raised to 0, while the end stays at 402. The read
        // therefore gets longer than the range asked for: 402 bytes.
        QTest::newRow("start before the oldest byte")
            << qint64(600) << Offset(-1000) << Offset(2) << Offset(0) << qint64(402) << qint64(0)
            << qint64(402) << true;
        // Adding the base of 400 to the largest qint64 would overflow, so the limit has to be
        // applied without forming that sum. The read starts at the live edge, 1000, and waits for
        // new data.
        QTest::newRow("start far past the live edge")
            << qint64(600) << Offset(std::numeric_limits<qint64>::max()) << Offset() << Offset(1000)
            << openEnded - 1000 << qint64(1000) << qint64(0) << false;
        // The end maps to 405, before the start at 410. The answer is an empty, closed stream with
        // length 0, not an error.
        QTest::newRow("end before start") << qint64(600) << Offset(10) << Offset(5) << Offset(410)
                                          << qint64(0) << qint64(410) << qint64(0) << true;
    }
    void readsMapThroughTheBase() {
        QFETCH(qint64, rewind);
        QFETCH(Offset, start);
        QFETCH(Offset, end);
        QFETCH(Offset, offset);
        QFETCH(qint64, contentLength);
        QFETCH(qint64, firstByte);
        QFETCH(qint64, sent);
        QFETCH(bool, closed);
        Station station(heldThenSilent(1000));
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        station.openAndHold(1000);
        QCOMPARE(source.totalBytes(), 1000);

        awaitBlocking(source.setRewindOffsetBytes(rewind));
        QCOMPARE(source.rewindOffsetBytes(), std::max<qint64>(0, rewind));
        // Sampled, not assumed: the first answer is dropped above, and the check below should not
        // depend on whether its stream is still counted.
        const qint64 activeBefore = source.activeRequestCount();
        const Answer answer = awaitBlocking(answerOf(source, start, end));
        QCOMPARE(answer.response.offset, offset);
        QCOMPARE(answer.response.contentLength, contentLength);
        QCOMPARE(answer.bytes, pattern(firstByte, sent));
        // A bounded read is complete and closed before its answer returns.
        QCOMPARE(answer.closed, closed);
        // An open read stays on the list to receive later chunks and adds one; a bounded read is
        // finished and adds none.
        QCOMPARE(source.activeRequestCount(), activeBefore + (closed ? 0 : 1));
        awaitBlocking(source.disposeSource());
    }

    void baseStaysUntilTheRewindMovesIt() {
        Station station(Route::paced(16000, 1000));
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        const qint64 base = station.openAndHold(1000).liveEdge;
        // Makes sure the live edge has clearly moved past the base. Otherwise a base that wrongly
        // followed the edge could go unnoticed, and the 100 bytes read next might not be there.
        QVERIFY(QTest::qWaitFor([&] { return source.totalBytes() > base + 500; }, loopbackWaitMs));

        // A re-read keeps the mapping although the live edge moved on.
        const Answer reread = awaitBlocking(answerOf(source, 0, 100));
        QCOMPARE(reread.response.offset, Offset(base));
        QCOMPARE(reread.bytes, pattern(base, 100));

        awaitBlocking(source.setRewindOffsetBytes(300));
        // Read together with the total on the next line, with no event loop turn between the two,
        // so no chunk can arrive and move the edge before they are compared.
        const qint64 moved = *source.baseOffset();
        QCOMPARE(moved, source.totalBytes() - 300);
        const Answer after = awaitBlocking(answerOf(source, 0, 100));
        QCOMPARE(after.response.offset, Offset(moved));
        QCOMPARE(after.bytes, pattern(moved, 100));
        awaitBlocking(source.disposeSource());
    }

    void twoOpenReadsEachGetEveryChunk() {
        Station station(Route::paced(32000, 2000));
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        const Answer a = station.openAndHold(1);
        const qint64 base = *source.baseOffset();
        // The second read starts 500 bytes after the base, so that position has to be in the
        // buffer first; otherwise the start would be pulled back to the live edge.
        QVERIFY(
            QTest::qWaitFor([&] { return source.totalBytes() >= base + 1000; }, loopbackWaitMs));
        const Answer b = awaitBlocking(answerOf(source, 500, {}));
        QCOMPARE(b.response.offset, Offset(base + 500));
        QCOMPARE(source.activeRequestCount(), 2);

        // Another 4000 bytes are awaited after the second read joined, so both streams must
        // receive chunks that came while they were open together.
        const qint64 target = b.liveEdge + 4000;
        QVERIFY(QTest::qWaitFor([&] { return source.totalBytes() >= target; }, loopbackWaitMs));
        // Neither drain turns the event loop, so both streams and the totals used below refer to
        // the same live edge. The bytes taken with each answer are put in front, because draining
        // removed them from the stream.
        const QByteArray fromA = a.bytes + drain(*a.response.stream);
        const QByteArray fromB = b.bytes + drain(*b.response.stream);
        QCOMPARE(fromA, pattern(base, source.totalBytes() - base));
        QCOMPARE(fromB, pattern(base + 500, source.totalBytes() - base - 500));
        awaitBlocking(source.disposeSource());
    }

    void cancelledStreamLeavesTheList() {
        Station station(Route::paced(16000, 1000));
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        const Answer a = station.openAndHold(1);
        const Answer b = awaitBlocking(answerOf(source, {}, {}));
        QCOMPARE(source.activeRequestCount(), 2);

        b.response.stream->cancel();
        // The cancelled stream may leave the list only on a later turn of the event loop, hence a
        // wait and not a direct comparison.
        QTRY_COMPARE(source.activeRequestCount(), 1);
        // The download and the other read go on.
        const qint64 edge = source.totalBytes();
        QTRY_VERIFY(source.totalBytes() > edge + 500);
        QVERIFY(!drain(*a.response.stream).isEmpty());
        awaitBlocking(source.disposeSource());
    }

    // --- the window and the byte cap

    void evictsChunksOlderThanTheWindow_data() {
        QTest::addColumn<int>("advanceMs");
        QTest::addColumn<bool>("evicted");
        // The limit itself is still inside the window: a chunk goes only when it is older than 60
        // s, so a single millisecond decides between the two rows.
        QTest::newRow("exactly 60 s") << 60'000 << false;
        QTest::newRow("60 s and 1 ms") << 60'001 << true;
    }
    void evictsChunksOlderThanTheWindow() {
        QFETCH(int, advanceMs);
        QFETCH(bool, evicted);
        Station station(Route::paced(16000, 1000));
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        station.openAndHold(1000);
        // Base 0: the player's byte 0 is the first byte of the download.
        awaitBlocking(source.setRewindOffsetBytes(TimeShiftAudioSource::maxRewindOffsetBytes));
        QCOMPARE(source.baseOffset(), Offset(0));
        // Marks the edge between chunks stamped before the clock jump and those after it. The
        // event loop does not turn between here and the advance, so nothing can slip in between.
        const qint64 early = source.totalBytes();

        station.clock.advance(std::chrono::milliseconds(advanceMs));
        // Waits for fresh data after the jump, because the buffer is expected to be trimmed as
        // chunks arrive. The new chunks carry the advanced time and are therefore kept.
        QTRY_VERIFY(source.totalBytes() > early + 100);
        // Everything received before the jump went at once, nothing after it.
        QCOMPARE(source.bufferStart(), evicted ? early : 0);

        // A read whose mapped start lies before the oldest byte starts at the oldest byte.
        const Answer answer = awaitBlocking(answerOf(source, 0, {}));
        QCOMPARE(answer.response.offset, Offset(source.bufferStart()));
        QCOMPARE(answer.bytes,
                 pattern(source.bufferStart(), answer.liveEdge - source.bufferStart()));
        awaitBlocking(source.disposeSource());
    }

    void smallReadsAreHeldAtTheirOwnSize() {
        // A live stream arrives a few KB at a time into a 64 KB read buffer; what the buffer
        // keeps for a minute must cost about the audio, not a read buffer per piece.
        Station station(Route::paced(40'000, 0));
        QVERIFY(station.listening);
        // Without an initial burst the body trickles in, which is what produces many small chunks.
        station.openAndHold(60'000);
        TimeShiftAudioSource& source = *station.source;
        const qint64 held = source.totalBytes() - source.bufferStart();
        QVERIFY(source.chunkCount() > 5);
        // Allows a quarter on top of the audio: 60,000 bytes held may take 75,000. Six chunks each
        // keeping a full 64 KB buffer would take 393,216 and fail clearly. The chunk count checked
        // above makes sure there are enough pieces for this to mean something.
        QVERIFY2(source.heldMemoryBytes() <= held + held / 4,
                 qPrintable(QStringLiteral("%1 bytes held in %2 of memory, %3 chunks")
                                .arg(held)
                                .arg(source.heldMemoryBytes())
                                .arg(source.chunkCount())));
        awaitBlocking(source.disposeSource());
    }

    void byteCapEvictsTheOldestChunks() {
        // 300 KB more than the cap, so eviction by size has to happen. The clock stands still,
        // which rules out eviction by age.
        const qint64 size = TimeShiftAudioSource::maxBufferedBytes + 300 * 1024;
        Station station(Route::fixed(pattern(0, size)));
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        const Answer first = awaitBlocking(answerOf(source, {}, {}));
        QTRY_VERIFY_WITH_TIMEOUT(source.isUpstreamDone(), 30'000);

        QCOMPARE(source.totalBytes(), size);
        const qint64 held = source.totalBytes() - source.bufferStart();
        QVERIFY2(held <= TimeShiftAudioSource::maxBufferedBytes, qPrintable(QString::number(held)));
        // Only as much as needed went: less than one read's worth below the cap.
        QVERIFY2(held > TimeShiftAudioSource::maxBufferedBytes -
                            2 * TimeShiftAudioSource::readBufferBytes,
                 qPrintable(QString::number(held)));

        // The largest rewind asks for more than is left, so the base stops at the oldest byte
        // still held. After eviction that is no longer 0.
        awaitBlocking(source.setRewindOffsetBytes(TimeShiftAudioSource::maxRewindOffsetBytes));
        QCOMPARE(*source.baseOffset(), source.bufferStart());
        const Answer answer = awaitBlocking(answerOf(source, 0, 4));
        QCOMPARE(answer.response.offset, Offset(source.bufferStart()));
        QCOMPARE(answer.bytes, pattern(source.bufferStart(), 4));
        // The end of the body closed the first read's stream although nobody had read it to the
        // end.
        QVERIFY(first.response.stream->isClosed());
        awaitBlocking(source.disposeSource());
    }

    void openEndedLengthStaysPositive_data() {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("length");
        // 2^30, the smallest length announced for an open-ended read. Counting down from 2^31 - 1
        // would otherwise reach zero and go negative on a long-running stream.
        const qint64 floor = qint64(1) << 30;
        QTest::newRow("0") << qint64(0) << openEnded;
        QTest::newRow("1000") << qint64(1000) << openEnded - 1000;
        // One byte before the limit takes hold: 2^31 - 1 minus this start is 2^30 + 1. One byte
        // later the difference equals the floor, and from there on the length stays at 2^30.
        QTest::newRow("last before the floor") << openEnded - floor - 1 << floor + 1;
        QTest::newRow("at the floor") << openEnded - floor << floor;
        QTest::newRow("2^31 - 1 (~15 h at 320 kbit/s)") << openEnded << floor;
        QTest::newRow("past 2^31") << (qint64(1) << 40) << floor;
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << floor;
    }
    void openEndedLengthStaysPositive() {
        QFETCH(qint64, start);
        QFETCH(qint64, length);
        QCOMPARE(TimeShiftAudioSource::openEndedContentLength(start), length);
    }

    // --- response head

    void contentTypeOfTheResponse_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArrayList>("headers");  // Content-Type lines sent
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("logged");
        QTest::newRow("another type") << 200 << QByteArrayList{"audio/aacp"} << "audio/aacp"
                                      << "audio/aacp";
        // Only the part before the semicolon counts, both in the answer and in the log.
        QTest::newRow("with parameters")
            << 200 << QByteArrayList{"audio/aac; charset=utf-8"} << "audio/aac"
            << "audio/aac";
        QTest::newRow("upper case") << 200 << QByteArrayList{"Audio/MPEG"} << "audio/mpeg"
                                    << "audio/mpeg";
        // The comma inside the quoted codecs value must not be taken for the separator between
        // repeated headers, or the type would be cut out of the middle of the list.
        QTest::newRow("quoted comma")
            << 200 << QByteArrayList{"audio/mp4; codecs=\"mp4a.40.2,mp4a.40.5\""} << "audio/mp4"
            << "audio/mp4";
        // Qt hands repeated lines over joined by ", ".
        QTest::newRow("repeated") << 200 << QByteArrayList{"audio/mpeg", "audio/aacp"}
                                  << "audio/aacp"
                                  << "audio/aacp";
        // The player still gets audio/mpeg as a fallback, while the log says that the server sent
        // no usable type.
        QTest::newRow("absent") << 200 << QByteArrayList{} << "audio/mpeg"
                                << "<none>";
        QTest::newRow("parameters only") << 200 << QByteArrayList{"; charset=x"} << "audio/mpeg"
                                         << "<none>";
        // An error status is only logged; its body is served like audio.
        QTest::newRow("error status") << 404 << QByteArrayList{"text/html"} << "text/html"
                                      << "text/html";
    }
    void contentTypeOfTheResponse() {
        QFETCH(int, status);
        QFETCH(QByteArrayList, headers);
        QFETCH(QString, type);
        QFETCH(QString, logged);
        Route route = heldThenSilent(1000);
        route.status = status;
        // Each call adds one more Content-Type line, so an empty list sends none and two entries
        // send the header twice.
        for (const QByteArray& header : std::as_const(headers)) {
            route.withHeader("Content-Type", header);
        }
        Station station(route);
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        MessageCapture capture;
        const Answer first = station.openAndHold(1000);
        QCOMPARE(first.response.contentType, type);
        QCOMPARE(timeshiftLines(capture).value(1),
                 QStringLiteral("[timeshift] response status=%1 contentType=%2")
                     .arg(status)
                     .arg(logged));

        // Moves the base to 0 for a second read, which shows that the type from the response head
        // is kept for later answers and that the body is served whatever the status was.
        awaitBlocking(source.setRewindOffsetBytes(1000));
        const Answer later = awaitBlocking(answerOf(source, 0, 1000));
        QCOMPARE(later.response.contentType, type);
        QCOMPARE(later.bytes, pattern(0, 1000));
        awaitBlocking(source.disposeSource());
    }

    // --- ending, failing, disposing

    void readAfterTheBodyEndedIsServedAndClosed() {
        Station station(Route::fixed(pattern(0, 3000)));
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        const Answer first = awaitBlocking(answerOf(source, {}, {}));
        // Starts with what the first answer had already drained, so `rest` ends up holding
        // everything from the base to the end of the body.
        QByteArray rest = first.bytes;
        QCOMPARE(readToEnd(*first.response.stream, rest), AudioByteStream::ReadStatus::End);
        const qint64 base = *source.baseOffset();
        QCOMPARE(rest, pattern(base, 3000 - base));
        QVERIFY(source.isUpstreamDone());
        QCOMPARE(source.activeRequestCount(), 0);

        // Base 0 again, so start 1000 maps to 1000 and the remaining 2000 bytes come from the
        // buffer. The stream is closed at once because no more can arrive, and the server sees no
        // second request.
        awaitBlocking(source.setRewindOffsetBytes(3000));
        const Answer later = awaitBlocking(answerOf(source, 1000, {}));
        QCOMPARE(later.response.offset, Offset(1000));
        QCOMPARE(later.bytes, pattern(1000, 2000));
        QVERIFY(later.closed);
        QCOMPARE(source.activeRequestCount(), 0);
        QCOMPARE(station.server.requests().size(), 1);
        awaitBlocking(source.disposeSource());
    }

    void bodyFailureFailsOpenAndLaterReads_data() {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("message");
        // The body claims a length it never delivers; the fault comes a moment after the head.
        QTest::newRow("reset") << Fault::Reset << "stream download failed: Connection closed";
        QTest::newRow("closed short of its length")
            << Fault::Close << "stream download failed: Connection closed";
    }
    void bodyFailureFailsOpenAndLaterReads() {
        QFETCH(Fault, fault);
        QFETCH(QString, message);
        // The head promises 1,000,000 bytes but the connection breaks after 4000, so the source
        // can tell a broken body from one that simply ended.
        Station station(Route::paced(16000, 1000)
                            .withHeader("Content-Length", "1000000")
                            .withFault(fault, 4000));
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        const Answer first = awaitBlocking(answerOf(source, {}, {}));
        QByteArray received = first.bytes;
        QCOMPARE(readToEnd(*first.response.stream, received), AudioByteStream::ReadStatus::Failed);
        QCOMPARE(first.response.stream->errorMessage(), message);
        QVERIFY(!first.response.stream->errorStackTrace().isEmpty());
        const qint64 base = *source.baseOffset();
        // The bytes received before the break are still delivered, all 4000 minus the base, and
        // the failure is reported only after them.
        QCOMPARE(received, pattern(base, 4000 - base));
        QVERIFY(source.hasError());
        QCOMPARE(source.activeRequestCount(), 0);

        // The error is remembered. Bounded and open reads now fail with the same message, and the
        // request count below shows that the download was not opened again.
        QCOMPARE(failureOf(source, 0, 2), message);
        QCOMPARE(failureOf(source), message);
        QCOMPARE(station.server.requests().size(), 1);
        awaitBlocking(source.disposeSource());
    }

    void failedOpeningIsStoredAndNotRetried() {
        TestHttpServer server;
        QVERIFY(server.listen());
        // Listening briefly and closing again yields a port that was just free, so the connection
        // is refused at once and the test need not wait for a timeout.
        const quint16 port = server.port();
        const QUrl url = server.url(QStringLiteral("/live"));
        server.close();
        TimeShiftAudioSource source(url);

        const QString refused = QStringLiteral("stream download failed: Connection refused");
        QCOMPARE(failureOf(source), refused);
        // A failed opening still counts as started, and this is what keeps later reads from trying
        // again.
        QVERIFY(source.isStarted());
        QVERIFY(source.hasError());

        // Brings up a working server on the very same port. A retry would now succeed, so the old
        // error and an empty request list prove that none was made.
        QVERIFY(server.listen(port));
        server.setRoute("/live", Route::paced(16000, 1000));
        QCOMPARE(failureOf(source, 0, 10), refused);
        // Gives a stray connection time to show up before the requests are counted; checking at
        // once would prove little.
        QTest::qWait(100);
        QCOMPARE(server.requests().size(), 0);
        awaitBlocking(source.disposeSource());
    }

    // An https mount with a self-signed certificate: refused with the reason, and nothing asked
    // of it, until SSL_CERT_FILE names that certificate; then it streams like any other.
    void httpsStreamNeedsATrustedCertificate_data() {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("failure");
        QTest::newRow("self-signed") << false
                                     << QStringLiteral(
                                            "stream download failed: SSL handshake failed: The "
                                            "certificate is self-signed, and untrusted");
        QTest::newRow("trusted through SSL_CERT_FILE") << true << QString();
    }
    void httpsStreamNeedsATrustedCertificate() {
        QFETCH(bool, trusted);
        QFETCH(QString, failure);
        if (!hasOpensslProgram()) {
            KOV_SKIP_OUTSIDE_CI("the openssl program is needed to make the certificate");
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const SelfSignedCertificate certificate = makeSelfSignedCertificate(dir.path());
        QVERIFY(certificate.isValid());
        const DefaultTlsTrustRestore restore;
        if (trusted) {
            QCOMPARE(trustThroughEnvironment(certificate), 1);
        }
        TestHttpServer server;
        // The certificate has to be set before listening, so that the first connection already
        // meets TLS.
        server.useTls(certificate.certificate, certificate.key);
        QVERIFY(server.listen());
        server.setRoute("/live", Route::paced(16000, 4000));
        TimeShiftAudioSource source(server.url(QStringLiteral("/live")));

        if (!trusted) {
            QCOMPARE(failureOf(source), failure);
            QVERIFY(source.hasError());
            // The handshake fails before any HTTP is exchanged, so the server has no request on
            // record.
            QCOMPARE(server.requests().size(), 0);
            awaitBlocking(source.disposeSource());
            return;
        }
        const Answer first = awaitBlocking(answerOf(source, {}, {}));
        const qint64 base = *source.baseOffset();
        const QByteArray later = drainAtLeast(*first.response.stream, 2000);
        QVERIFY(later.size() >= 2000);
        QCOMPARE(later, pattern(base, later.size()));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().header("User-Agent"), testAgent);
        awaitBlocking(source.disposeSource());
    }

    void disposedSourceOpensNothing() {
        Station station(Route::paced(16000, 1000));
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        awaitBlocking(source.disposeSource());
        QVERIFY(source.isDisposed());
        QCOMPARE(failureOf(source), disposedMessage);
        QCOMPARE(failureOf(source, 0, 2), disposedMessage);
        // The refusal comes before the download is created, so the source never counts as started.
        // The wait below then confirms that nothing reached the server.
        QVERIFY(!source.isStarted());
        QTest::qWait(100);
        QCOMPARE(station.server.requests().size(), 0);
    }

    void disposeEndsOpenReadsAndTheDownload() {
        Station station(Route::paced(16000, 1000));
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        const Answer first = station.openAndHold(1000);
        // Confirms that there is a live connection, so the later drop to 0 is the work of the
        // disposal.
        QTRY_COMPARE(station.server.openConnectionCount(), 1);

        awaitBlocking(source.disposeSource());
        QVERIFY(first.response.stream->isClosed());
        QByteArray rest;
        // Disposal looks like a normal end to a reader, not like a failure. Bytes still queued may
        // come first and land in `rest`, whose content does not matter here.
        QCOMPARE(readToEnd(*first.response.stream, rest), AudioByteStream::ReadStatus::End);
        QCOMPARE(source.activeRequestCount(), 0);
        QCOMPARE(source.chunkCount(), 0);
        QTRY_COMPARE(station.server.openConnectionCount(), 0);
        QCOMPARE(failureOf(source), disposedMessage);
        // Nothing arrives any more.
        const qint64 edge = source.totalBytes();
        QTest::qWait(100);
        QCOMPARE(source.totalBytes(), edge);
    }

    void secondDisposeReturnsAtOnce() {
        // A head far later than any wait below: the disposal must not sit behind the opening.
        Route slowHead = Route::paced(16000, 1000);
        slowHead.headerDelayMs = 60'000;
        Station station(slowHead);
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;

        // The opening holds the lock until the head arrives, unless a disposal aborts it.
        bool requestDone = false;
        QString requestError;
        // The coroutine refers to its captures through the lambda object, so the lambda needs a
        // name and must outlive the suspended request. Calling a temporary lambda would leave the
        // coroutine with dangling references.
        auto reading = [&]() -> QCoro::Task<> {
            try {
                co_await source.request({}, {});
            } catch (const std::exception& error) {
                requestError = QString::fromUtf8(error.what());
            }
            requestDone = true;
        };
        // A QCoro task starts running when it is called, up to its first suspension. Its result is
        // ignored; progress is seen through `requestDone`.
        reading();
        // The server has the request but withholds the head, so the opening is now certainly under
        // way when the disposal begins.
        QTRY_COMPARE(station.server.requests().size(), 1);

        bool firstDone = false;
        bool secondDone = false;
        auto dispose = [&](bool& done) -> QCoro::Task<> {
            co_await source.disposeSource();
            done = true;
        };
        // Runs up to its first suspension and returns here. The source must already count as
        // disposed by then, while the cleanup is still waiting for the aborted opening.
        dispose(firstDone);
        QVERIFY(source.isDisposed());
        QVERIFY(!firstDone);
        dispose(secondDone);
        // Checked without turning the event loop, so the second disposal must have completed
        // within the call itself. It does not wait for the first one to finish.
        QVERIFY(secondDone);

        // Both must finish long before the head, due after 60 s, which shows that the opening was
        // aborted. The request then fails with the disposal message and not with a network error.
        QTRY_VERIFY(firstDone && requestDone);
        QCOMPARE(requestError, disposedMessage);
        QCOMPARE(source.activeRequestCount(), 0);
        QCOMPARE(source.chunkCount(), 0);
        QCOMPARE(source.totalBytes(), 0);
        QTRY_COMPARE(station.server.openConnectionCount(), 0);
    }

    // --- ICY metadata

    void icyIntervalHeader_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("interval");  // 0: refused
        // Accepted are plain decimal digits with optional surrounding spaces, from 1 to 1048576
        // (2^20). Signs, hex, trailing text and numbers too big for the integer type are refused.
        // Zero is no valid interval, so the test can use it to mean "refused".
        QTest::newRow("8192") << QByteArray("8192") << qint64(8192);
        QTest::newRow("spaces around") << QByteArray(" 16000 ") << qint64(16000);
        QTest::newRow("largest") << QByteArray("1048576") << qint64(1048576);
        QTest::newRow("too large") << QByteArray("1048577") << qint64(0);
        QTest::newRow("overflowing") << QByteArray("99999999999999999999") << qint64(0);
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        QTest::newRow("negative") << QByteArray("-16") << qint64(0);
        QTest::newRow("plus sign") << QByteArray("+16") << qint64(0);
        QTest::newRow("hex") << QByteArray("0x10") << qint64(0);
        QTest::newRow("trailing text") << QByteArray("16k") << qint64(0);
        QTest::newRow("empty") << QByteArray("") << qint64(0);
    }
    void icyIntervalHeader() {
        QFETCH(QByteArray, value);
        QFETCH(qint64, interval);
        QCOMPARE(IcyMetadataStripper::parseInterval(value).value_or(0), interval);
    }

    void icyStripperAcrossReads_data() {
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<QList<int>>("blocks");  // metadata lengths in 16-byte units
        QTest::addColumn<QList<int>>("reads");   // sizes of the network reads; rest in one
        // Body layout for interval 10, blocks {1}: audio 0..9, length byte at 10,
        // metadata 11..26, audio from 27.
        QTest::newRow("one read") << qint64(10) << QList<int>{1, 2} << QList<int>{};
        QTest::newRow("length byte ends a read") << qint64(10) << QList<int>{1} << QList<int>{11};
        QTest::newRow("length byte alone") << qint64(10) << QList<int>{1} << QList<int>{10, 1};
        QTest::newRow("block split over three reads")
            << qint64(10) << QList<int>{2} << QList<int>{14, 9, 9};
        // The first read ends right after the length byte and the second is exactly the 3 × 16 =
        // 48 metadata bytes, so stripping it must return nothing at all.
        QTest::newRow("read of metadata only") << qint64(10) << QList<int>{3} << QList<int>{11, 48};
        QTest::newRow("zero-length blocks") << qint64(4) << QList<int>{0, 0, 1, 0} << QList<int>{6};
        QTest::newRow("several blocks in one read")
            << qint64(5) << QList<int>{1, 0, 2, 1} << QList<int>{3};
        // 255 units make 4080 bytes. The length byte has to be read as unsigned: as a signed char
        // it would be -1. The second read stops 80 bytes short of the block's end, so the count
        // must carry over.
        QTest::newRow("largest block") << qint64(8) << QList<int>{255} << QList<int>{9, 4000};
        // The body has 62 bytes: 9 audio, 3 length bytes, 48 metadata and a tail of 2. The 80
        // one-byte reads run past its end, so the last ones also check that empty input yields
        // nothing.
        QTest::newRow("byte by byte") << qint64(3) << QList<int>{1, 0, 2} << QList<int>(80, 1);
    }
    void icyStripperAcrossReads() {
        QFETCH(qint64, interval);
        QFETCH(QList<int>, blocks);
        QFETCH(QList<int>, reads);
        QByteArray audio;
        // The tail is shorter than an interval, for example 6 bytes for interval 10, so the body
        // ends in the middle of a run with no length byte after it.
        const QByteArray body = icyBody(interval, blocks, interval / 2 + 1, audio);

        IcyMetadataStripper stripper(interval);
        QByteArray out;
        qsizetype at = 0;
        for (const int size : reads) {
            out += stripper.strip(body.mid(at, size));
            at += size;
        }
        out += stripper.strip(body.mid(at));
        QCOMPARE(out, audio);
    }

    // Audio and titles come out whole wherever the network splits the body; empty blocks
    // name nothing.
    void icyStripperAtEverySplit() {
        QByteArray audio;
        const QByteArray body = icyBody(7, {1, 0, 3, 2}, 5, audio);
        // Both ends are included, so one half is empty at the first and last cut. In between, the
        // cut falls once at every position: in audio, beside a length byte and inside metadata.
        for (qsizetype cut = 0; cut <= body.size(); ++cut) {
            IcyMetadataStripper stripper(7);
            QByteArray out = stripper.strip(body.left(cut));
            // Collected after each half, so a block completed in the first half must be handed
            // over only once. A block split by the cut belongs to the second half.
            QList<QByteArray> blocks = stripper.takeMetadata();
            out += stripper.strip(body.mid(cut));
            blocks += stripper.takeMetadata();
            QVERIFY2(out == audio, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QList<QByteArray> titles;
            for (const QByteArray& block : blocks) {
                titles << IcyMetadataStripper::streamTitle(block).value_or("<none>");
            }
            QCOMPARE(titles, (QList<QByteArray>{"1", "3", "2"}));
        }
    }

    void icyStreamTitle_data() {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QByteArray>("title");  // "<none>": no title

        // The explicit length keeps the trailing zero bytes, where a plain C string would stop at
        // the first of them. The text takes 26 bytes and the padding 3.
        QTest::newRow("padded") << QByteArray("StreamTitle='Band - Song';\0\0\0", 29)
                                << QByteArray("Band - Song");
        // A quote alone does not end the title, since names contain apostrophes; here the title
        // runs to the quote followed by the semicolon.
        QTest::newRow("quotes inside") << QByteArray("StreamTitle='Guns N' Roses - Don't Cry';")
                                       << QByteArray("Guns N' Roses - Don't Cry");
        QTest::newRow("after the address")
            << QByteArray("StreamUrl='http://x';StreamTitle='A - B';") << QByteArray("A - B");
        // With the final semicolon missing, the closing quote before the padding still ends the
        // title.
        QTest::newRow("unterminated")
            << QByteArray("StreamTitle='A - B'\0\0", 21) << QByteArray("A - B");
        // An empty title is a value of its own and differs from a block that has no StreamTitle.
        QTest::newRow("empty title") << QByteArray("StreamTitle='';") << QByteArray("");
        QTest::newRow("no title") << QByteArray("StreamUrl='http://x';") << QByteArray("<none>");
        QTest::newRow("zero bytes only") << QByteArray(16, '\0') << QByteArray("<none>");
    }
    void icyStreamTitle() {
        QFETCH(QByteArray, block);
        QFETCH(QByteArray, title);
        QCOMPARE(IcyMetadataStripper::streamTitle(block).value_or("<none>"), title);
    }

    void icyStreamIsBufferedAsPureAudio() {
        QByteArray audio;
        // 43 blocks: forty of 2 units, two empty ones and one of 17. The audio is 43 × 1000 + 333
        // = 43,333 bytes, and the body is longer by the length bytes and the metadata.
        const QByteArray body = icyBody(1000, QList<int>(40, 2) << 0 << 0 << 17, 333, audio);
        Route route = Route::paced(64000, 700);
        // Returning less than asked ends the body.
        route.generator = [body](qint64 offset, qint64 length) { return body.mid(offset, length); };
        route.withHeader("icy-metaint", "1000").withHeader("Content-Type", "audio/mpeg");
        Station station(route);
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        // Connected before the first read, so titles that arrive while the download is opening are
        // counted too.
        QSignalSpy titles(&source, &TimeShiftAudioSource::streamTitle);
        const Answer first = awaitBlocking(answerOf(source, {}, {}));
        QByteArray live = first.bytes;
        QCOMPARE(readToEnd(*first.response.stream, live), AudioByteStream::ReadStatus::End);
        const qint64 base = *source.baseOffset();
        // The base counts audio bytes after stripping, not bytes of the HTTP body, and so it
        // indexes directly into the pure audio.
        QCOMPARE(live, audio.mid(base));
        // Each block's title, in order, as the body arrives.
        QCOMPARE(titles.size(), 41);
        QCOMPARE(titles.first().first().toByteArray(), QByteArray("2"));
        QCOMPARE(titles.last().first().toByteArray(), QByteArray("17"));

        QCOMPARE(source.totalBytes(), audio.size());
        awaitBlocking(source.setRewindOffsetBytes(audio.size()));
        const Answer whole = awaitBlocking(answerOf(source, 0, {}));
        QCOMPARE(whole.bytes, audio);
        awaitBlocking(source.disposeSource());
    }

    void malformedIcyIntervalFailsTheDownload_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("text") << QByteArray("many");
        QTest::newRow("zero") << QByteArray("0");
        QTest::newRow("too large") << QByteArray("99999999");
    }
    void malformedIcyIntervalFailsTheDownload() {
        QFETCH(QByteArray, value);
        Station station(Route::paced(16000, 1000).withHeader("icy-metaint", value));
        QVERIFY(station.listening);
        TimeShiftAudioSource& source = *station.source;
        const QString message = QStringLiteral("stream download failed: invalid icy-metaint \"%1\"")
                                    .arg(QString::fromLatin1(value));
        // The header is checked before the first read is answered, so the request itself fails and
        // no stream is handed out. Serving the body anyway would mix metadata into the audio.
        QCOMPARE(failureOf(source), message);
        QVERIFY(source.hasError());
        QCOMPARE(failureOf(source, 0, 2), message);
        QCOMPARE(source.totalBytes(), 0);
        // The source gives up the connection by itself, before it is disposed below.
        QTRY_COMPARE(station.server.openConnectionCount(), 0);
        awaitBlocking(source.disposeSource());
    }
};

// Supplies main() with a QCoreApplication, which provides the event loop for the network and needs
// no display. The moc file is included below because the test class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestTimeShiftAudioSource)
#include "tst_time_shift_audio_source.moc"
