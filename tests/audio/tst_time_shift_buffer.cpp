// The time-shift buffer's offsets without a download: chunks appended at given times, the
// window and the byte cap, the base offset, and the bytes a range copies out.
#include <QTest>
#include <limits>
#include <optional>

#include "audio/time_shift_buffer.h"

using Offset = std::optional<qint64>;
using Sizes = QList<qint64>;
// Test columns store their values by meta-type, so the optional has to be declared as one before
// addColumn and QFETCH can carry it. The macro specialises a Qt template and therefore stays
// outside the unnamed namespace below.
Q_DECLARE_METATYPE(Offset)

namespace {

// The two extremes feed the rows where adding a base to an offset, or subtracting a chunk's start
// from it, would not fit in qint64.
constexpr qint64 maxOffset = std::numeric_limits<qint64>::max();
constexpr qint64 minOffset = std::numeric_limits<qint64>::min();
// Read from the class, so the cap rows follow it when it changes. They append cap / 2 twice and
// count on that making exactly cap, which needs an even value.
constexpr qint64 cap = TimeShiftBuffer::maxBufferedBytes;
// Written out here, unlike the cap, so a different window in the class means changing this too.
constexpr qint64 window = 60'000;  // ms

/// The byte at absolute offset N is N % 256, so any copy shows where it was cut from.
QByteArray pattern(qint64 from, qint64 length) {
    // One full period is built and then repeated. from must not be negative, since % would then
    // give negative remainders.
    QByteArray block(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i) {
        block[i] = char((from + i) % 256);
    }
    // Rounds the number of blocks up, then trims: a length of 300 gives 555 / 256 = 2 blocks, 512
    // bytes, cut to 300. A length of 0 gives no blocks and an empty array.
    return block.repeated((length + 255) / 256).left(length);
}

}  // namespace

// Qt Test runs each slot once per row of the _data slot with the same name. Every run builds its
// own buffer, so rows share no state and can be added or reordered freely.
class TestTimeShiftBuffer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Values are streamed in the order of the columns and must match their types exactly, hence
    // the qint64(...) around plain numbers. The first six columns are input, the other six are
    // what the buffer must report.
    void readsThroughTheBuffer_data() {
        QTest::addColumn<Sizes>("chunks");    // sizes, appended in order
        QTest::addColumn<Sizes>("arrivals");  // ms at which each chunk came
        // Counts from 1, so it has to lie between 1 and the number of chunks for the base to be
        // fixed inside the append loop.
        QTest::addColumn<int>("fixedAfter");  // chunks appended when the base was fixed
        QTest::addColumn<Offset>("rewind");   // absent: the first read fixes the base
        QTest::addColumn<Offset>("start");    // the player's; absent: 0
        QTest::addColumn<Offset>("end");      // the player's; absent: the live edge
        QTest::addColumn<qint64>("bufferStart");
        QTest::addColumn<int>("chunkCount");
        // The absolute offset that the player's offset 0 stands for.
        QTest::addColumn<qint64>("base");
        QTest::addColumn<qint64>("firstByte");  // absolute offset of the first byte copied
        QTest::addColumn<qint64>("length");
        // A copy yields one array per chunk it touches, and none for an empty range.
        QTest::addColumn<int>("pieces");

        const Sizes one{1000};
        const Sizes three{300, 300, 400};
        const Sizes atOnce1{0};
        const Sizes atOnce3{0, 0, 0};
        // The base, fixed by the first read.
        QTest::newRow("first read at the live edge")
            << one << atOnce1 << 1 << Offset() << Offset() << Offset() << qint64(0) << 1
            << qint64(1000) << qint64(1000) << qint64(0) << 0;
        // The base is fixed at 1000, when only the first chunk is in. The edge then moves to 1800,
        // so the read returns 800 bytes, the 500 and 300 byte chunks.
        QTest::newRow("base stays while the edge moves on")
            << Sizes{1000, 500, 300} << atOnce3 << 1 << Offset() << Offset() << Offset()
            << qint64(0) << 3 << qint64(1000) << qint64(1000) << qint64(800) << 2;
        // 1000 - 300 puts the base at 700. Reading to the edge at 1500 takes the last 300 bytes of
        // the first chunk and all 500 of the second.
        QTest::newRow("rewound base stays while the edge moves on")
            << Sizes{1000, 500} << Sizes{0, 0} << 1 << Offset(300) << Offset(0) << Offset()
            << qint64(0) << 2 << qint64(700) << qint64(700) << qint64(800) << 2;

        // Ranges through a rewound base.
        QTest::newRow("first two bytes")
            << one << atOnce1 << 1 << Offset(600) << Offset(0) << Offset(2) << qint64(0) << 1
            << qint64(400) << qint64(400) << qint64(2) << 1;
        // A rewind of all 1000 bytes makes the base 0, so player and absolute offsets agree. 250
        // to 750 takes 50 bytes, the whole middle chunk of 300, then 150.
        QTest::newRow("across three chunks")
            << three << atOnce3 << 3 << Offset(1000) << Offset(250) << Offset(750) << qint64(0) << 3
            << qint64(0) << qint64(250) << qint64(500) << 3;
        // Ends are exclusive: the neighbours that only touch 300 and 600 must not add empty
        // pieces.
        QTest::newRow("exactly one chunk")
            << three << atOnce3 << 3 << Offset(1000) << Offset(300) << Offset(600) << qint64(0) << 3
            << qint64(0) << qint64(300) << qint64(300) << 1;
        QTest::newRow("one byte each side of a boundary")
            << three << atOnce3 << 3 << Offset(1000) << Offset(299) << Offset(301) << qint64(0) << 3
            << qint64(0) << qint64(299) << qint64(2) << 2;
        QTest::newRow("last chunk to the edge")
            << three << atOnce3 << 3 << Offset(1000) << Offset(600) << Offset() << qint64(0) << 3
            << qint64(0) << qint64(600) << qint64(400) << 1;

        // Clamping.
        QTest::newRow("end past the live edge")
            << one << atOnce1 << 1 << Offset(600) << Offset(500) << Offset(5000) << qint64(0) << 1
            << qint64(400) << qint64(900) << qint64(100) << 1;
        // Only 1000 bytes exist, so the base stops at 0 instead of going to -4000.
        QTest::newRow("rewind beyond what is held")
            << one << atOnce1 << 1 << Offset(5000) << Offset(0) << Offset(10) << qint64(0) << 1
            << qint64(0) << qint64(0) << qint64(10) << 1;
        QTest::newRow("negative rewind is none")
            << one << atOnce1 << 1 << Offset(-50) << Offset(0) << Offset() << qint64(0) << 1
            << qint64(1000) << qint64(1000) << qint64(0) << 0;
        // A player's start may reach back before the base: 400 - 1000 is -600, held at 0, while
        // the end is 402. That leaves 402 bytes, not 2.
        QTest::newRow("start before the oldest byte")
            << one << atOnce1 << 1 << Offset(600) << Offset(-1000) << Offset(2) << qint64(0) << 1
            << qint64(400) << qint64(0) << qint64(402) << 1;
        // 400 plus the largest qint64 would overflow, so the sum has to be limited to the edge
        // without being computed first.
        QTest::newRow("start far past the live edge")
            << one << atOnce1 << 1 << Offset(600) << Offset(maxOffset) << Offset() << qint64(0) << 1
            << qint64(400) << qint64(1000) << qint64(0) << 0;
        QTest::newRow("lowest start")
            << one << atOnce1 << 1 << Offset(600) << Offset(minOffset) << Offset(maxOffset)
            << qint64(0) << 1 << qint64(400) << qint64(0) << qint64(1000) << 1;
        // The start is not pulled back to the end: it stays at 410 with the end at 405, and the
        // copy is empty.
        QTest::newRow("end before start")
            << one << atOnce1 << 1 << Offset(600) << Offset(10) << Offset(5) << qint64(0) << 1
            << qint64(400) << qint64(410) << qint64(0) << 0;

        // The window: a chunk goes once it is more than 60 s older than the newest.
        QTest::newRow("exactly 60 s old is kept")
            << Sizes{1000, 500} << Sizes{0, window} << 2 << Offset(1 << 30) << Offset(0) << Offset()
            << qint64(0) << 2 << qint64(0) << qint64(0) << qint64(1500) << 2;
        QTest::newRow("60 s and 1 ms old is gone")
            << Sizes{1000, 500} << Sizes{0, window + 1} << 2 << Offset(1 << 30) << Offset(0)
            << Offset() << qint64(1000) << 1 << qint64(1000) << qint64(1000) << qint64(500) << 1;
        // When the last chunk comes at 60015 ms, the others are 60015, 60005 and 59995 ms old. The
        // first two go, 100 + 200 bytes, so the buffer starts at 300.
        QTest::newRow("several go at once")
            << Sizes{100, 200, 300, 400} << Sizes{0, 10, 20, window + 15} << 4 << Offset(1 << 30)
            << Offset(0) << Offset() << qint64(300) << 2 << qint64(300) << qint64(300)
            << qint64(700) << 2;
        // A base fixed before its bytes left: reads start at the oldest byte still held.
        QTest::newRow("base older than the oldest byte")
            << Sizes{1000, 500} << Sizes{0, window + 1} << 1 << Offset(1000) << Offset(0)
            << Offset(1200) << qint64(1000) << 1 << qint64(0) << qint64(1000) << qint64(200) << 1;

        // The byte cap.
        QTest::newRow("exactly the cap is kept")
            << Sizes{cap / 2, cap / 2} << Sizes{0, 0} << 2 << Offset(1 << 30) << Offset(0)
            << Offset(4) << qint64(0) << 2 << qint64(0) << qint64(0) << qint64(4) << 1;
        // Chunks leave whole: a single byte too many costs the entire first half, and the buffer
        // then starts at cap / 2.
        QTest::newRow("one byte over the cap")
            << Sizes{cap / 2, cap / 2, 1} << atOnce3 << 3 << Offset(1 << 30) << Offset(0)
            << Offset(4) << cap / 2 << 2 << cap / 2 << cap / 2 << qint64(4) << 1;
        // Even the newest chunk goes if it exceeds the cap alone. The offsets still count its
        // bytes, so start, base and edge all meet at 10 + cap + 1.
        QTest::newRow("a chunk larger than the cap")
            << Sizes{10, cap + 1} << Sizes{0, 0} << 2 << Offset(1 << 30) << Offset(0) << Offset()
            << cap + 11 << 0 << cap + 11 << cap + 11 << qint64(0) << 0;
    }
    void readsThroughTheBuffer() {
        QFETCH(Sizes, chunks);
        QFETCH(Sizes, arrivals);
        QFETCH(int, fixedAfter);
        QFETCH(Offset, rewind);
        QFETCH(Offset, start);
        QFETCH(Offset, end);
        QFETCH(qint64, bufferStart);
        QFETCH(int, chunkCount);
        QFETCH(qint64, base);
        QFETCH(qint64, firstByte);
        QFETCH(qint64, length);
        QFETCH(int, pieces);
        // The loop below indexes both lists with one counter. A failed QCOMPARE returns from the
        // slot, so a row with uneven lists stops here.
        QCOMPARE(arrivals.size(), chunks.size());

        // Arrival times are passed in, so the window can be tested without waiting. Only the
        // differences from t0 matter.
        const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
        TimeShiftBuffer buffer;
        qint64 total = 0;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            // append returns the absolute offset of the chunk's first byte, which is the total
            // before the call.
            QCOMPARE(buffer.append(pattern(total, chunks[i]), t0.addMSecs(arrivals[i])), total);
            total += chunks[i];
            if (i + 1 == fixedAfter) {
                // Setting a rewind fixes the base by itself, at the edge as it is at this moment,
                // so no fixBaseOffset call follows.
                if (rewind) {
                    buffer.setRewindOffsetBytes(*rewind);
                } else {
                    buffer.fixBaseOffset();
                }
            }
        }
        QCOMPARE(buffer.totalBytes(), total);
        QCOMPARE(buffer.bufferStart(), bufferStart);
        QCOMPARE(buffer.chunkCount(), chunkCount);
        // The base is already fixed, so this call has to return the earlier value and not the
        // present edge.
        QCOMPARE(buffer.fixBaseOffset(), base);
        QCOMPARE(buffer.baseOffset(), Offset(base));

        const qint64 from = buffer.toAbsolute(start.value_or(0));
        const qint64 to = end ? buffer.toAbsolute(*end) : buffer.totalBytes();
        // Compared separately because the pattern repeats every 256 bytes: a copy shifted by a
        // multiple of that would have the same content.
        QCOMPARE(from, firstByte);
        const QList<QByteArray> copied = buffer.copy(from, to);
        QCOMPARE(copied.size(), pieces);
        QCOMPARE(copied.join(), pattern(firstByte, length));
    }

    void copyClampsTheRangeToWhatIsHeld_data() {
        QTest::addColumn<qint64>("start");  // absolute
        QTest::addColumn<qint64>("end");
        // Has no effect in rows of length 0, where the expected pattern is empty wherever it
        // starts.
        QTest::addColumn<qint64>("firstByte");
        QTest::addColumn<qint64>("length");
        // Held: [1000, 1600) in chunks of 200; [0, 1000) has left the window.
        QTest::newRow("all") << minOffset << maxOffset << qint64(1000) << qint64(600);
        QTest::newRow("only bytes that left")
            << qint64(0) << qint64(1000) << qint64(1000) << qint64(0);
        QTest::newRow("across the oldest byte")
            << qint64(900) << qint64(1100) << qint64(1000) << qint64(100);
        QTest::newRow("across the live edge")
            << qint64(1500) << qint64(1700) << qint64(1500) << qint64(100);
        QTest::newRow("past the live edge")
            << qint64(1600) << qint64(2000) << qint64(1600) << qint64(0);
        QTest::newRow("reversed") << qint64(1400) << qint64(1200) << qint64(1400) << qint64(0);
    }
    void copyClampsTheRangeToWhatIsHeld() {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(qint64, firstByte);
        QFETCH(qint64, length);
        const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        TimeShiftBuffer buffer;
        buffer.append(pattern(0, 1000), t0);
        // The first of these three chunks comes 60001 ms after the 1000 byte one and pushes it
        // out. All three share one arrival time, so none of them ages out.
        for (qint64 at = 1000; at < 1600; at += 200) {
            buffer.append(pattern(at, 200), t0.addMSecs(window + 1));
        }
        QCOMPARE(buffer.bufferStart(), 1000);
        QCOMPARE(buffer.copy(start, end).join(), pattern(firstByte, length));
    }

    void rewindIsClamped_data() {
        QTest::addColumn<qint64>("bytes");
        // The limit is 2^31 and is itself allowed. Larger values are cut to it.
        QTest::addColumn<qint64>("kept");
        QTest::newRow("negative") << qint64(-7) << qint64(0);
        QTest::newRow("zero") << qint64(0) << qint64(0);
        QTest::newRow("within") << qint64(600) << qint64(600);
        QTest::newRow("2^31") << (qint64(1) << 31) << (qint64(1) << 31);
        QTest::newRow("2^40") << (qint64(1) << 40) << (qint64(1) << 31);
        QTest::newRow("largest") << maxOffset << (qint64(1) << 31);
    }
    void rewindIsClamped() {
        QFETCH(qint64, bytes);
        QFETCH(qint64, kept);
        TimeShiftBuffer buffer;
        buffer.append(pattern(0, 1000), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
        buffer.setRewindOffsetBytes(bytes);
        QCOMPARE(buffer.rewindOffsetBytes(), kept);
        // The stored rewind is not reduced to the bytes available, only the base is: 600 gives
        // base 400, while 2^31 against 1000 bytes gives base 0.
        QCOMPARE(buffer.baseOffset(), Offset(1000 - std::min<qint64>(kept, 1000)));
    }

    // The one routine both the copy and the live delivery cut chunks with.
    void overlapOfARangeAndAChunk_data() {
        QTest::addColumn<qint64>("chunkStart");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<qint64>("from");  // offsets into the chunk
        QTest::addColumn<qint64>("to");
        QTest::addColumn<bool>("empty");
        QTest::newRow("inside") << qint64(100) << qint64(50) << qint64(110) << qint64(120)
                                << qint64(10) << qint64(20) << false;
        QTest::newRow("covering") << qint64(100) << qint64(50) << qint64(0) << qint64(1000)
                                  << qint64(0) << qint64(50) << false;
        QTest::newRow("exactly") << qint64(100) << qint64(50) << qint64(100) << qint64(150)
                                 << qint64(0) << qint64(50) << false;
        QTest::newRow("tail") << qint64(100) << qint64(50) << qint64(140) << qint64(1000)
                              << qint64(40) << qint64(50) << false;
        QTest::newRow("head") << qint64(100) << qint64(50) << qint64(90) << qint64(101) << qint64(0)
                              << qint64(1) << false;
        // Touching is not overlapping, as the range's end is exclusive. Both offsets come out as
        // 0.
        QTest::newRow("ends where the chunk starts")
            << qint64(100) << qint64(50) << qint64(0) << qint64(100) << qint64(0) << qint64(0)
            << true;
        QTest::newRow("starts where the chunk ends")
            << qint64(100) << qint64(50) << qint64(150) << qint64(200) << qint64(50) << qint64(50)
            << true;
        QTest::newRow("open end") << qint64(100) << qint64(50) << qint64(120) << maxOffset
                                  << qint64(20) << qint64(50) << false;
        // Subtracting the chunk's start of 100 from the lowest qint64 would overflow, so the
        // limits have to be applied before the offsets are made relative.
        QTest::newRow("widest range") << qint64(100) << qint64(50) << minOffset << maxOffset
                                      << qint64(0) << qint64(50) << false;
        // from and to are limited independently and may come out crossed, here 30 and 20. isEmpty
        // therefore has to cover from > to as well as equality.
        QTest::newRow("reversed") << qint64(100) << qint64(50) << qint64(130) << qint64(120)
                                  << qint64(30) << qint64(20) << true;
        QTest::newRow("empty chunk") << qint64(100) << qint64(0) << qint64(0) << qint64(1000)
                                     << qint64(0) << qint64(0) << true;
    }
    void overlapOfARangeAndAChunk() {
        QFETCH(qint64, chunkStart);
        QFETCH(qint64, chunkSize);
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(bool, empty);
        const TimeShiftBuffer::Slice slice =
            TimeShiftBuffer::overlap(chunkStart, chunkSize, start, end);
        QCOMPARE(slice.from, from);
        QCOMPARE(slice.to, to);
        QCOMPARE(slice.isEmpty(), empty);
    }

    // Offsets given out before a clear stay meaningful, because the numbering goes on instead of
    // restarting at 0.
    void clearDropsTheChunksAndKeepsCounting() {
        const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        TimeShiftBuffer buffer;
        buffer.append(pattern(0, 1000), t0);
        buffer.clear();
        QCOMPARE(buffer.chunkCount(), 0);
        QCOMPARE(buffer.heldMemoryBytes(), 0);
        // The range was valid before the clear. Now it yields an empty list, not a list holding an
        // empty array.
        QCOMPARE(buffer.copy(0, 1000), QList<QByteArray>());
        QCOMPARE(buffer.append(pattern(1000, 10), t0), 1000);
        QCOMPARE(buffer.totalBytes(), 1010);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTimeShiftBuffer)
#include "tst_time_shift_buffer.moc"
