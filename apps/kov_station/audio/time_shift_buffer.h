#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <chrono>
#include <deque>
#include <optional>

/// The last minute of one download, held as the chunks it arrived in, and the base offset
/// that maps the player's byte 0 onto it.
///
/// Offsets are absolute: they count the download's audio bytes from its first one. The chunks
/// hold [bufferStart(), totalBytes()) without a gap. The base offset, once fixed, stays where
/// it is while the live edge moves on; only a new rewind offset moves it.
///
///     TimeShiftBuffer buffer;
///     buffer.append(bytes, clock.now());
///     buffer.setRewindOffsetBytes(16000);
///     const qint64 start = buffer.toAbsolute(0);
///     const QList<QByteArray> pieces = buffer.copy(start, buffer.totalBytes());
class TimeShiftBuffer {
public:
    static constexpr std::chrono::seconds window{60};
    /// Guards against a server sending faster than real time; about 7 minutes at 320 kbit/s.
    static constexpr qint64 maxBufferedBytes = 16 * 1024 * 1024;
    static constexpr qint64 maxRewindOffsetBytes = qint64(1) << 31;

    /// The part of a chunk that lies in a range, as offsets into the chunk.
    struct Slice {
        qint64 from = 0;
        qint64 to = 0;
        bool isEmpty() const { return from >= to; }
    };
    /// Where [start, end) meets the chunk [chunkStart, chunkStart + chunkSize).
    static Slice overlap(qint64 chunkStart, qint64 chunkSize, qint64 start, qint64 end);

    /// Appends the next bytes of the download, received at `now`, then drops the chunks that
    /// left the window or the byte cap. Returns the absolute offset of the first byte appended.
    qint64 append(QByteArray bytes, const QDateTime& now);
    /// The held bytes of [start, end), one piece per chunk they touch; bytes no longer (or not
    /// yet) held are left out.
    QList<QByteArray> copy(qint64 start, qint64 end) const;
    /// Drops every chunk; the offsets stay as they were.
    void clear() { chunks_.clear(); }

    /// Places the base offset `bytes` behind the live edge (clamped to 0..2^31, and never
    /// before the oldest byte held).
    void setRewindOffsetBytes(qint64 bytes);
    /// The base offset; the first call without a rewind fixes it at the live edge.
    qint64 fixBaseOffset();
    /// A player offset mapped through the base offset, clamped to what is held.
    qint64 toAbsolute(qint64 playerOffset) const;
    qint64 clampToBuffer(qint64 offset) const;

    qint64 rewindOffsetBytes() const { return rewindOffsetBytes_; }
    std::optional<qint64> baseOffset() const { return baseOffset_; }
    qint64 totalBytes() const { return totalBytes_; }
    qint64 bufferStart() const { return bufferStart_; }
    qsizetype chunkCount() const { return qsizetype(chunks_.size()); }
    /// Memory the chunks occupy (their allocations, not just their bytes).
    qint64 heldMemoryBytes() const;

private:
    struct Chunk {
        qint64 start = 0;
        QByteArray bytes;
        QDateTime receivedAt;
    };

    void evictOldChunks(const QDateTime& now);
    qint64 computeBaseOffset() const;

    std::deque<Chunk> chunks_;
    qint64 totalBytes_ = 0;
    qint64 bufferStart_ = 0;
    qint64 rewindOffsetBytes_ = 0;
    std::optional<qint64> baseOffset_;
};
