#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>
#include <utility>

/// Removes the ICY metadata blocks from a stream body, so that only audio remains.
///
/// With an interval of N the body is N audio bytes, one length byte L, L × 16 bytes of
/// metadata, N audio bytes, and so on. strip() takes the body in pieces of any size, in order;
/// a block may be split over any number of pieces.
class IcyMetadataStripper {
public:
    /// Far above what servers use (8192 to 65536), low enough to refuse garbage.
    static constexpr qint64 maxInterval = 1 << 20;

    /// The interval named by an `icy-metaint` header value: a positive decimal number up to
    /// maxInterval, surrounding spaces allowed; nothing otherwise.
    static std::optional<qint64> parseInterval(QByteArrayView headerValue);

    explicit IcyMetadataStripper(qint64 interval);

    /// The audio bytes of the next piece of the body; empty when it held only metadata.
    QByteArray strip(const QByteArray& piece);
    /// The metadata blocks completed since the last call, in order; empty blocks are left out.
    QList<QByteArray> takeMetadata() { return std::exchange(completed_, {}); }

    /// The raw bytes of `StreamTitle='...';` in a metadata block (the title may hold quotes:
    /// it ends at the first `';`, or at the block's end); nothing when the block has none.
    static std::optional<QByteArray> streamTitle(QByteArrayView block);

    qint64 interval() const { return interval_; }

private:
    qint64 interval_;
    qint64 audioLeft_;         // audio bytes before the next length byte
    qint64 metadataLeft_ = 0;  // metadata bytes still to skip
    QByteArray block_;         // the metadata block being read
    QList<QByteArray> completed_;
};
