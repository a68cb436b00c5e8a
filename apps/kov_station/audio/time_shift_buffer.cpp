/*
 * Keeps a sliding window of a download in a queue of chunks and answers range queries in absolute
 * offsets. append() adds at the live edge, then evicts from the front by age and size, which moves
 * the oldest held offset forward. toAbsolute() turns a player offset into one inside that window,
 * and copy() cuts the bytes between two such offsets out of the chunks.
 */
#include "audio/time_shift_buffer.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// The sum can only overflow when both operands have the same sign, so the sign of b alone tells
// which limit was passed.
qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return sum;
}

}  // namespace

TimeShiftBuffer::Slice TimeShiftBuffer::overlap(qint64 chunkStart, qint64 chunkSize, qint64 start,
                                                qint64 end) {
    // Clamping before subtracting: a range end may be as far out as qint64 goes.
    const qint64 chunkEnd = chunkStart + chunkSize;
    return Slice{std::clamp(start, chunkStart, chunkEnd) - chunkStart,
                 std::clamp(end, chunkStart, chunkEnd) - chunkStart};
}

qint64 TimeShiftBuffer::append(QByteArray bytes, const QDateTime& now) {
    const qint64 start = totalBytes_;
    totalBytes_ += bytes.size();
    chunks_.push_back(Chunk{start, std::move(bytes), now});
    evictOldChunks(now);
    return start;
}

// Both ends are clamped first, so a range wholly outside the window collapses to nothing and gives
// an empty list.
QList<QByteArray> TimeShiftBuffer::copy(qint64 start, qint64 end) const {
    QList<QByteArray> pieces;
    const qint64 s = clampToBuffer(start);
    const qint64 e = clampToBuffer(end);
    if (s >= e) {
        return pieces;
    }
    // Start at the chunk holding s rather than walking the whole window.
    auto chunk = std::upper_bound(chunks_.begin(), chunks_.end(), s,
                                  [](qint64 offset, const Chunk& c) { return offset < c.start; });
    // upper_bound finds the first chunk starting after s, so the one before it holds s. With
    // starts 0, 100 and 250 and s = 120 it finds 250, and the step back lands on 100.
    if (chunk != chunks_.begin()) {
        --chunk;
    }
    for (; chunk != chunks_.end() && chunk->start < e; ++chunk) {
        const Slice slice = overlap(chunk->start, chunk->bytes.size(), s, e);
        if (!slice.isEmpty()) {
            pieces.append(chunk->bytes.mid(slice.from, slice.to - slice.from));
        }
    }
    return pieces;
}

void TimeShiftBuffer::evictOldChunks(const QDateTime& now) {
    const QDateTime cutoff =
        now.addMSecs(-std::chrono::duration_cast<std::chrono::milliseconds>(window).count());
    while (!chunks_.empty() && (chunks_.front().receivedAt < cutoff ||
                                totalBytes_ - chunks_.front().start > maxBufferedBytes)) {
        bufferStart_ = chunks_.front().start + chunks_.front().bytes.size();
        chunks_.pop_front();
    }
    if (chunks_.empty()) {
        bufferStart_ = totalBytes_;
    }
}

void TimeShiftBuffer::setRewindOffsetBytes(qint64 bytes) {
    rewindOffsetBytes_ = std::clamp<qint64>(bytes, 0, maxRewindOffsetBytes);
    baseOffset_ = computeBaseOffset();
}

qint64 TimeShiftBuffer::fixBaseOffset() {
    if (!baseOffset_) {
        baseOffset_ = computeBaseOffset();
    }
    return *baseOffset_;
}

// Until a base offset is fixed, this maps from the present live edge less the rewind and stores
// nothing.
qint64 TimeShiftBuffer::toAbsolute(qint64 playerOffset) const {
    return clampToBuffer(saturatingAdd(playerOffset, baseOffset_.value_or(computeBaseOffset())));
}

qint64 TimeShiftBuffer::clampToBuffer(qint64 offset) const {
    return std::clamp(offset, bufferStart_, totalBytes_);
}

qint64 TimeShiftBuffer::heldMemoryBytes() const {
    qint64 held = 0;
    for (const Chunk& chunk : chunks_) {
        held += chunk.bytes.capacity();
    }
    return held;
}

// With 100000 bytes in total and a rewind of 16000 this gives 84000, or 90000 if the window
// already starts there.
qint64 TimeShiftBuffer::computeBaseOffset() const {
    return std::max(bufferStart_, totalBytes_ - rewindOffsetBytes_);
}
