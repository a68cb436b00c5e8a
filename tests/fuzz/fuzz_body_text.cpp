// libFuzzer target: charset decoding and the search-term helpers. The first line is the
// Content-Type, the rest the body.
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "metadata/body_text.h"
#include "metadata/cover_query_text.h"
#include "metadata/metadata_exception.h"
#include "metadata/now_playing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray contentType = newline < 0 ? QByteArray() : input.left(newline);
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);
    decodeBodyTextLenient(body, contentType);
    QString text;
    try {
        text = decodeBodyText(body, contentType);
    } catch (const MetadataException&) {
        // invalid in its charset, or a charset nobody knows
        text = QString::fromUtf8(body);
    }
    const QString shortened = shorten(text);
    if (shortened.size() > 223) {
        __builtin_trap();
    }
    cleanCoverQuery(text);
    escapeMusicBrainzQuery(text);
    if (const std::optional<QString> stripped = stripKovCafeEdition(text)) {
        if (stripped->isEmpty()) {
            __builtin_trap();
        }
    }
    const NowPlaying record(text, text, QString(), {});
    coverTitleCandidates(coverBaseTitle(record));
    return 0;
}
