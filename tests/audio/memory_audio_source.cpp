#include "memory_audio_source.h"

#include <QTimer>
#include <algorithm>

#include "diagnostics/traced_error.h"

/// One answer being written.
struct MemoryAudioSource::Feed {
    std::shared_ptr<AudioByteStream> stream;
    qsizetype position = 0;
    qsizetype end = 0;  // where this answer stops
    bool stalled = false;
    QTimer timer;
};

MemoryAudioSource::MemoryAudioSource(QByteArray data, QString contentType, QObject* parent)
    : AudioSource(parent), data_(std::move(data)), contentType_(std::move(contentType)) {}

MemoryAudioSource::~MemoryAudioSource() = default;

void MemoryAudioSource::setPacing(qsizetype chunkBytes, std::chrono::milliseconds interval) {
    chunkBytes_ = chunkBytes;
    interval_ = interval;
}

void MemoryAudioSource::setStall(qsizetype atByte, std::optional<std::chrono::milliseconds> pause) {
    stallAt_ = atByte;
    stallPause_ = pause;
}

void MemoryAudioSource::setEnding(Ending ending, QString failure) {
    ending_ = ending;
    failure_ = std::move(failure);
}

QCoro::Task<AudioSourceResponse> MemoryAudioSource::request(std::optional<qint64> start,
                                                            std::optional<qint64> end) {
    requests_.append({start, end});
    if (!requestFailure_.isEmpty()) {
        throw TracedError(requestFailure_);
    }
    const qsizetype size = data_.size();
    const qsizetype from = std::clamp<qsizetype>(start.value_or(0), 0, size);
    const qsizetype to = std::clamp<qsizetype>(end.value_or(size), from, size);

    auto feed = std::make_unique<Feed>();
    feed->stream = std::make_shared<AudioByteStream>();
    feed->position = from;
    feed->end = answerLimit_ ? std::min(to, from + *answerLimit_) : to;
    feed->timer.setSingleShot(true);
    Feed* raw = feed.get();
    connect(&feed->timer, &QTimer::timeout, this, [this, raw] { pump(*raw); });
    feed->stream->setCancelHandler(this, [raw] { raw->timer.stop(); });
    feeds_.push_back(std::move(feed));

    AudioSourceResponse response;
    response.rangeRequestsSupported = !live_;
    if (!live_) {
        response.sourceLength = size;
    }
    response.contentLength = to - from;
    if (start) {
        response.offset = from;
    }
    response.contentType = contentType_;
    response.stream = raw->stream;
    pump(*raw);
    co_return response;
}

void MemoryAudioSource::pump(Feed& feed) {
    if (feed.stream->isCancelled() || feed.stream->isClosed()) {
        return;
    }
    while (feed.position < feed.end) {
        if (stallAt_ && feed.position >= *stallAt_ && !feed.stalled) {
            feed.stalled = true;
            if (stallPause_) {
                feed.timer.start(*stallPause_);
            }
            return;
        }
        qsizetype stop = feed.end;
        if (stallAt_ && !feed.stalled && *stallAt_ > feed.position) {
            stop = std::min<qsizetype>(stop, *stallAt_);
        }
        const qsizetype bytes =
            chunkBytes_ > 0 ? std::min(chunkBytes_, stop - feed.position) : stop - feed.position;
        feed.stream->write(data_.mid(feed.position, bytes));
        feed.position += bytes;
        if (chunkBytes_ > 0 && feed.position < feed.end) {
            feed.timer.start(interval_);
            return;
        }
    }
    if (feed.end < data_.size()) {
        feed.stream->close();  // the answer was cut short, like a dropped connection
        return;
    }
    switch (ending_) {
        case Ending::close:
            feed.stream->close();
            break;
        case Ending::keepOpen:
            break;
        case Ending::fail:
            feed.stream->fail(failure_);
            break;
    }
}

QList<std::shared_ptr<AudioByteStream>> MemoryAudioSource::streams() const {
    QList<std::shared_ptr<AudioByteStream>> streams;
    for (const auto& feed : feeds_) {
        streams.append(feed->stream);
    }
    return streams;
}

bool MemoryAudioSource::allStreamsCancelled() const {
    return std::all_of(feeds_.begin(), feeds_.end(),
                       [](const auto& feed) { return feed->stream->isCancelled(); });
}
