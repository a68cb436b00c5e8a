#pragma once
#include <qcoro/qcorotask.h>
#include <QObject>
#include <optional>

#include "audio/audio_source_response.h"

/// A byte source the audio player reads through ranged reads. Lives on the main thread.
class AudioSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// One read. `start` is the first byte wanted, `end` the offset just past the last one;
    /// both absent for a read without a range. A failure fails the read.
    virtual QCoro::Task<AudioSourceResponse> request(std::optional<qint64> start,
                                                     std::optional<qint64> end) = 0;
};
