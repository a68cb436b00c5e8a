#pragma once
#include <QString>
#include <memory>
#include <optional>

#include "audio/audio_byte_stream.h"

/// A source's answer to one ranged read.
struct AudioSourceResponse {
    bool rangeRequestsSupported = true;
    /// The whole resource's length; absent for a live stream.
    std::optional<qint64> sourceLength;
    qint64 contentLength = 0;
    /// Where `stream`'s first byte lies in the resource; absent when the answer is the whole
    /// resource.
    std::optional<qint64> offset;
    QString contentType;
    std::shared_ptr<AudioByteStream> stream;
};
