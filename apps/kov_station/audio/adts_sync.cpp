#include "audio/adts_sync.h"

namespace AdtsSync {
namespace {

constexpr qsizetype headerBytes = 7;

/// The frame length the header at `h` gives, 0 when no ADTS header is there.
qsizetype frameLength(const uchar* h) {
    // Sync, layer 0, a sampling frequency index that names a rate.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || ((h[2] >> 2) & 0x0F) > 12) {
        return 0;
    }
    const qsizetype length = (qsizetype(h[3] & 0x03) << 11) | (qsizetype(h[4]) << 3) | (h[5] >> 5);
    const qsizetype minimum = (h[1] & 0x01) ? headerBytes : headerBytes + 2;  // + CRC
    return length >= minimum ? length : 0;
}

/// The header fields that stay the same for the whole stream: MPEG version, protection,
/// profile, sampling frequency, channel configuration.
quint32 fixedFields(const uchar* h) {
    return quint32(h[1]) << 16 | quint32(h[2] & 0xFD) << 8 | quint32(h[3] & 0xC0);
}

}  // namespace

Result find(QByteArrayView bytes) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype size = bytes.size();
    Result result;
    for (qsizetype start = 0; start + headerBytes <= size; ++start) {
        if (frameLength(data + start) == 0) {
            continue;
        }
        const quint32 fixed = fixedFields(data + start);
        qsizetype at = start;
        int headers = 0;
        bool cutOff = false;
        while (headers < chainLength) {
            if (at + headerBytes > size) {
                cutOff = true;
                break;
            }
            const qsizetype length = frameLength(data + at);
            if (length == 0 || fixedFields(data + at) != fixed) {
                break;
            }
            ++headers;
            at += length;
        }
        if (headers == chainLength) {
            return {Outcome::found, start};
        }
        // A false header may claim up to 8 KB. A start confirmed further on is taken without
        // waiting to see that run out: a true start before it would have been confirmed too.
        if (cutOff && result.outcome == Outcome::none) {
            result = {Outcome::needMore, start};
        }
    }
    return result;
}

}  // namespace AdtsSync
