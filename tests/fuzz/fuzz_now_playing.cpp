// libFuzzer target: a now-playing body read as the client reads it, then the station test.
#include <QJsonObject>
#include <QString>
#include <cstdint>

#include "metadata/json_text.h"
#include "metadata/metadata_exception.h"
#include "metadata/now_playing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString error;
    const std::optional<QJsonValue> json = parseJsonText(text, error);
    if (!json) {
        if (error.isEmpty()) {
            __builtin_trap();  // a failed parse must say why
        }
        return 0;
    }
    if (!json->isObject()) {
        return 0;
    }
    try {
        const NowPlaying record = NowPlaying::fromJson(json->toObject());
        const bool track = record.hasTrack();
        if (track &&
            (record.title().isEmpty() || record.artist().isEmpty() || record.isStationMeta())) {
            __builtin_trap();
        }
    } catch (const MetadataException&) {
        // a field of the wrong kind: the fetch fails, as it should
    }
    return 0;
}
