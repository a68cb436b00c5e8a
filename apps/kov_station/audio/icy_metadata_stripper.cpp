/*
 * Separates the metadata blocks from the audio of a stream body. strip() is a state machine on two
 * counters: audioLeft_ runs down to the next length byte, metadataLeft_ to the end of a block, and
 * when both are zero the next byte is a length. The state lasts between calls, so a lost or
 * repeated piece would shift all that follows. Completed blocks wait for takeMetadata().
 */
#include "audio/icy_metadata_stripper.h"

#include <algorithm>

std::optional<qint64> IcyMetadataStripper::parseInterval(QByteArrayView headerValue) {
    const QByteArrayView digits = headerValue.trimmed();
    // Digits only: toLongLong would also take signs, "0x" and spaces inside.
    if (digits.isEmpty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const qint64 interval = digits.toLongLong();
    // The nine-digit limit above rules out overflow, so this only checks the range: 1048576
    // passes, 1048577 and 0 do not.
    if (interval <= 0 || interval > maxInterval) {
        return std::nullopt;
    }
    return interval;
}

std::optional<QByteArray> IcyMetadataStripper::streamTitle(QByteArrayView block) {
    static constexpr QByteArrayView opening("StreamTitle='");
    const qsizetype start = block.indexOf(opening);
    if (start < 0) {
        return std::nullopt;
    }
    QByteArrayView title = block.sliced(start + opening.size());
    const qsizetype end = title.indexOf(QByteArrayView("';"));
    if (end >= 0) {
        title = title.first(end);
    } else {
        // Unterminated: the rest, less the block's zero padding and a closing quote.
        while (!title.isEmpty() && (title.back() == '\0' || title.back() == '\'')) {
            // "StreamTitle='A'" followed by zero bytes gives A.
            title.chop(1);
        }
    }
    return title.toByteArray();
}

IcyMetadataStripper::IcyMetadataStripper(qint64 interval)
    : interval_(interval), audioLeft_(interval) {
    Q_ASSERT(interval > 0);
}

QByteArray IcyMetadataStripper::strip(const QByteArray& piece) {
    const qint64 size = piece.size();
    // The common case, a read that lies inside one audio run, keeps the received array.
    if (metadataLeft_ == 0 && size <= audioLeft_) {
        // May reach exactly zero; the next piece then starts with the length byte.
        audioLeft_ -= size;
        return piece;
    }
    QByteArray audio;
    audio.reserve(piece.size());
    qint64 at = 0;
    while (at < size) {
        if (metadataLeft_ > 0) {
            const qint64 skip = std::min(metadataLeft_, size - at);
            block_.append(piece.constData() + at, skip);
            at += skip;
            metadataLeft_ -= skip;
            if (metadataLeft_ == 0) {
                audioLeft_ = interval_;
                completed_.append(std::exchange(block_, {}));
            }
        } else if (audioLeft_ > 0) {
            const qint64 take = std::min(audioLeft_, size - at);
            audio.append(piece.constData() + at, take);
            at += take;
            audioLeft_ -= take;
        } else {
            // The cast keeps lengths above 127 positive where char is signed. A byte of 2 means 32
            // bytes of metadata, 255 the maximum of 4080.
            metadataLeft_ = qint64(quint8(piece.at(at))) * 16;
            ++at;
            if (metadataLeft_ == 0) {
                // An empty block never enters the metadata branch, so the audio run restarts here;
                // otherwise the next audio byte would be read as a length.
                audioLeft_ = interval_;
            }
        }
    }
    return audio;
}
