#include "audio/time_shift_audio_source.h"

#include <algorithm>
#include <limits>
#include <utility>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "async/start_detached.h"
#include "diagnostics/error_report.h"
#include "diagnostics/traced_error.h"

namespace {

const QString disposedMessage = QStringLiteral("TimeShiftAudioSource was disposed");

QString offsetText(std::optional<qint64> offset, const QString& absent) {
    return offset ? QString::number(*offset) : absent;
}

}  // namespace

void TimeShiftAudioSource::ActiveRequest::close() {
    if (!closed) {
        closed = true;
        sink->close();
    }
}

TimeShiftAudioSource::TimeShiftAudioSource(QUrl uri, Clock& clock, QObject* parent)
    : AudioSource(parent), clock_(clock), download_(std::move(uri)) {
    // Each body event queues its section behind the lock, in the order the events came.
    connect(&download_, &TimeShiftDownload::received, this,
            [this](const QByteArray& bytes) { startDetached(dataSection(bytes)); });
    connect(&download_, &TimeShiftDownload::ended, this, [this] { startDetached(endSection()); });
    connect(&download_, &TimeShiftDownload::failed, this,
            [this](std::exception_ptr error) { startDetached(errorSection(error)); });
    connect(&download_, &TimeShiftDownload::streamTitle, this, [this](const QByteArray& title) {
        if (!disposed_) {
            Q_EMIT streamTitle(title);
        }
    });
}

TimeShiftAudioSource::~TimeShiftAudioSource() {
    // Readers on the player's thread must not wait for bytes that will never come.
    disposed_ = true;
    closePendingRequests();
    download_.release();
}

qint64 TimeShiftAudioSource::openEndedContentLength(qint64 absoluteStart) {
    // 2^31 - 1 minus the start would reach zero after ~15 h at 320 kbit/s. Past one GiB
    // (~7.5 h) the length stays one GiB: positive, within 32 bits, and a player that honours
    // it reads again when it runs out.
    constexpr qint64 floor = qint64(1) << 30;
    const qint64 start = std::max<qint64>(0, absoluteStart);
    return start < openEndedSpan - floor ? openEndedSpan - start : floor;
}

QCoro::Task<AudioSourceResponse> TimeShiftAudioSource::request(std::optional<qint64> start,
                                                               std::optional<qint64> end) {
    co_await open();
    auto guard = co_await lock_.lock();
    const qint64 base = buffer_.fixBaseOffset();
    const qint64 absoluteStart = buffer_.toAbsolute(start.value_or(0));
    std::optional<qint64> absoluteEnd;
    if (end) {
        absoluteEnd = buffer_.toAbsolute(*end);
    }

    auto active = std::make_shared<ActiveRequest>();
    active->sink = std::make_shared<AudioByteStream>();
    active->end = absoluteEnd;
    active->position = absoluteStart;
    active->sink->setCancelHandler(
        this, [this, weak = std::weak_ptr<ActiveRequest>(active)] { removeRequest(weak); });
    flushBufferedBytes(*active);
    if (active->closed || upstreamDone_) {
        active->close();
    } else {
        activeRequests_.append(active);
    }

    qInfo().noquote() << QStringLiteral(
                             "[timeshift] request start=%1 end=%2 base=%3 "
                             "buffered=%4B active=%5")
                             .arg(offsetText(start, QStringLiteral("<live>")),
                                  offsetText(end, QStringLiteral("<open>")))
                             .arg(base)
                             .arg(buffer_.totalBytes() - buffer_.bufferStart())
                             .arg(activeRequests_.size());

    AudioSourceResponse response;
    response.rangeRequestsSupported = true;
    response.sourceLength = std::nullopt;
    // An end before the start (a confused caller) is an empty read, not a negative one.
    response.contentLength = absoluteEnd ? std::max<qint64>(0, *absoluteEnd - absoluteStart)
                                         : openEndedContentLength(absoluteStart);
    if (start) {
        response.offset = absoluteStart;
    }
    response.contentType = download_.contentType();
    response.stream = active->sink;
    co_return response;
}

QCoro::Task<> TimeShiftAudioSource::open() {
    {
        auto guard = co_await lock_.lock();
        co_await ensureStarted();
    }
    if (error_) {
        rethrowFailure();
    }
    if (disposed_) {
        throw TracedError(disposedMessage);
    }
}

QCoro::Task<> TimeShiftAudioSource::setRewindOffsetBytes(qint64 bytes) {
    auto guard = co_await lock_.lock();
    buffer_.setRewindOffsetBytes(bytes);
    qInfo().noquote() << QStringLiteral("[timeshift] rewind offset updated bytes=%1 base=%2")
                             .arg(buffer_.rewindOffsetBytes())
                             .arg(*buffer_.baseOffset());
}

QCoro::Task<> TimeShiftAudioSource::disposeSource() {
    if (disposed_) {
        co_return;
    }
    // Set before waiting, so that sections already queued see it when they run.
    disposed_ = true;
    // An opening holds the lock until the response head arrives, which a silent server
    // delays by the whole idle time-out; pause and reconnect must not wait for that.
    if (started_) {
        download_.abortOpening();
    }
    auto guard = co_await lock_.lock();
    closePendingRequests();
    download_.release();
    buffer_.clear();
#if defined(__GLIBC__)
    // The minute held is thousands of chunks freed at once; glibc keeps such freed pages in
    // the process unless asked, so each failover would leave the program a little larger.
    malloc_trim(0);
#endif
}

QCoro::Task<> TimeShiftAudioSource::ensureStarted() {
    if (started_ || disposed_) {
        co_return;
    }
    started_ = true;
    qInfo().noquote() << QStringLiteral("[timeshift] opening %1 window=%2s")
                             .arg(download_.uri().toString())
                             .arg(window.count());
    try {
        co_await download_.open();
        if (disposed_) {
            // The disposal aborted this opening, or came while it waited for its turn.
            throw TracedError(disposedMessage);
        }
        download_.takeHead();
    } catch (...) {
        storeError(std::current_exception());
        // Nothing will read the body any more.
        download_.release();
        throw;
    }
}

QCoro::Task<> TimeShiftAudioSource::dataSection(QByteArray bytes) {
    auto guard = co_await lock_.lock();
    if (!disposed_ && !error_) {
        appendChunk(bytes);
    }
}

QCoro::Task<> TimeShiftAudioSource::errorSection(std::exception_ptr error) {
    auto guard = co_await lock_.lock();
    if (disposed_) {
        co_return;
    }
    storeError(error);
    const QString reason = ErrorReport::fromException(error).text();
    failPendingRequests(reason, errorStackTrace_);
    Q_EMIT upstreamEnded(reason);
}

QCoro::Task<> TimeShiftAudioSource::endSection() {
    auto guard = co_await lock_.lock();
    if (!disposed_) {
        upstreamDone_ = true;
        closePendingRequests();
        Q_EMIT upstreamEnded(QStringLiteral("stream ended"));
    }
}

void TimeShiftAudioSource::storeError(std::exception_ptr error) {
    error_ = error;
    errorStackTrace_ = ErrorReport::fromException(error).stackTrace();
}

void TimeShiftAudioSource::rethrowFailure() const {
    // A TracedError carries the stack trace of where the download failed.
    std::rethrow_exception(error_);
}

void TimeShiftAudioSource::appendChunk(const QByteArray& bytes) {
    const qint64 start = buffer_.append(bytes, clock_.now());
    // From the bytes themselves: the cap may already have evicted them from the buffer.
    deliverChunkToRequests(start, bytes);
}

void TimeShiftAudioSource::flushBufferedBytes(ActiveRequest& request) {
    const qint64 from = buffer_.clampToBuffer(request.position);
    const QList<QByteArray> pieces =
        buffer_.copy(request.position, request.end.value_or(buffer_.totalBytes()));
    qint64 copied = 0;
    for (const QByteArray& piece : pieces) {
        if (!request.closed) {
            request.sink->write(piece);
        }
        copied += piece.size();
    }
    if (copied > 0) {
        request.position = from + copied;
    }
    if (request.isDue()) {
        request.close();
    }
}

void TimeShiftAudioSource::deliverChunkToRequests(qint64 chunkStart, const QByteArray& bytes) {
    const QList<RequestPtr> requests = activeRequests_;
    for (const RequestPtr& request : requests) {
        if (request->closed) {
            activeRequests_.removeOne(request);
            continue;
        }
        if (request->isDue()) {
            request->close();
            activeRequests_.removeOne(request);
            continue;
        }
        const TimeShiftBuffer::Slice slice =
            TimeShiftBuffer::overlap(chunkStart, bytes.size(), request->position,
                                     request->end.value_or(std::numeric_limits<qint64>::max()));
        if (slice.isEmpty()) {
            continue;
        }
        request->sink->write(bytes.mid(slice.from, slice.to - slice.from));
        request->position = chunkStart + slice.to;
        if (request->isDue()) {
            request->close();
            activeRequests_.removeOne(request);
        }
    }
}

void TimeShiftAudioSource::closePendingRequests() {
    const QList<RequestPtr> requests = std::exchange(activeRequests_, {});
    for (const RequestPtr& request : requests) {
        request->close();
    }
}

void TimeShiftAudioSource::failPendingRequests(const QString& message, const StackTrace& trace) {
    const QList<RequestPtr> requests = std::exchange(activeRequests_, {});
    for (const RequestPtr& request : requests) {
        if (!request->closed) {
            request->closed = true;
            request->sink->fail(message, trace);
        }
    }
}

void TimeShiftAudioSource::removeRequest(const std::weak_ptr<ActiveRequest>& request) {
    if (const RequestPtr active = request.lock()) {
        activeRequests_.removeOne(active);
    }
}
