#include "audio/time_shift_audio_source.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <limits>
#include <utility>

#include "async/start_detached.h"
#include "diagnostics/error_report.h"
#include "diagnostics/traced_error.h"
#include "net/radio_http_overrides.h"
#include "text/remote_text.h"

namespace {

const QString disposedMessage = QStringLiteral("TimeShiftAudioSource was disposed");

/// Errors that are not an HTTP status: connection, TLS, time-out, broken framing. An error
/// status still delivers a body, which is served like audio.
bool isTransportFailure(QNetworkReply::NetworkError error) {
    const int code = error;
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolUnknownError ||
           error == QNetworkReply::ProtocolFailure;
}

/// Qt reports the head of a redirect before it follows it; the stream's own head comes later.
bool isRedirectBeingFollowed(const QNetworkReply& reply) {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 305 ||
                          status == 307 || status == 308;
    return redirect && reply.hasRawHeader("Location") && !reply.isFinished();
}

/// Qt joins repeated header lines with ", ", and may keep those of a redirect it followed in
/// front of the final response's own: that one is the last.
QByteArray lastHeaderValue(const QNetworkReply& reply, const QByteArray& name) {
    const QByteArray joined = reply.rawHeader(name);
    qsizetype start = 0;
    bool quoted = false;  // codecs="mp4a.40.2,mp4a.40.5" is one value
    for (qsizetype i = 0; i < joined.size(); ++i) {
        if (joined.at(i) == '"') {
            quoted = !quoted;
        } else if (joined.at(i) == ',' && !quoted) {
            start = i + 1;
        }
    }
    return joined.mid(start).trimmed();
}

qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return sum;
}

/// "audio/aacp" of "Audio/AACP; charset=x": MIME types are case-insensitive.
QString mimeTypeOf(const QByteArray& contentType) {
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArray type = semicolon < 0 ? contentType : contentType.left(semicolon);
    return QString::fromLatin1(type.trimmed()).toLower();
}

QString offsetText(std::optional<qint64> offset, const QString& absent) {
    return offset ? QString::number(*offset) : absent;
}

}  // namespace

// Resumes ensureStarted() once the response head has arrived or the request failed first.
class TimeShiftAudioSource::HeadAwaiter {
public:
    explicit HeadAwaiter(TimeShiftAudioSource& source) : source_(source) {}
    bool await_ready() const noexcept { return source_.headTaken_; }
    void await_suspend(std::coroutine_handle<> waiter) { source_.headWaiter_ = waiter; }
    void await_resume() const noexcept {}

private:
    TimeShiftAudioSource& source_;
};

void TimeShiftAudioSource::ActiveRequest::close() {
    if (!closed) {
        closed = true;
        sink->close();
    }
}

TimeShiftAudioSource::TimeShiftAudioSource(QUrl uri, Clock& clock, QObject* parent)
    : AudioSource(parent),
      uri_(std::move(uri)),
      userAgent_(RadioHttpOverrides::userAgent()),
      clock_(clock) {}

TimeShiftAudioSource::~TimeShiftAudioSource() {
    // Readers on the player's thread must not wait for bytes that will never come.
    disposed_ = true;
    closePendingRequests();
    releaseDownload();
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

    auto guard = co_await lock_.lock();
    if (!baseOffset_) {
        baseOffset_ = computeBaseOffset();
    }
    const qint64 base = *baseOffset_;
    const qint64 absoluteStart = clampToBuffer(saturatingAdd(start.value_or(0), base));
    std::optional<qint64> absoluteEnd;
    if (end) {
        absoluteEnd = clampToBuffer(saturatingAdd(*end, base));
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
                             .arg(totalBytes_ - bufferStart_)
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
    response.contentType = contentType_;
    response.stream = active->sink;
    co_return response;
}

QCoro::Task<> TimeShiftAudioSource::setRewindOffsetBytes(qint64 bytes) {
    auto guard = co_await lock_.lock();
    rewindOffsetBytes_ = std::clamp<qint64>(bytes, 0, maxRewindOffsetBytes);
    baseOffset_ = computeBaseOffset();
    qInfo().noquote() << QStringLiteral("[timeshift] rewind offset updated bytes=%1 base=%2")
                             .arg(rewindOffsetBytes_)
                             .arg(*baseOffset_);
}

QCoro::Task<> TimeShiftAudioSource::disposeSource() {
    if (disposed_) {
        co_return;
    }
    // Set before waiting, so that sections already queued see it when they run.
    disposed_ = true;
    // An opening holds the lock until the response head arrives, which a silent server
    // delays by the whole idle time-out; pause and reconnect must not wait for that.
    if (started_ && !headTaken_ && subscription_) {
        subscription_->abort();
    }
    auto guard = co_await lock_.lock();
    closePendingRequests();
    releaseDownload();
    chunks_.clear();
}

QCoro::Task<> TimeShiftAudioSource::ensureStarted() {
    if (started_ || disposed_) {
        co_return;
    }
    started_ = true;
    qInfo().noquote() << QStringLiteral("[timeshift] opening %1 window=%2s")
                             .arg(uri_.toString())
                             .arg(window.count());
    try {
        QNetworkReply* reply = openDownload();
        co_await HeadAwaiter(*this);
        applyResponseHead(reply);
        subscribe(reply);
    } catch (...) {
        storeError(std::current_exception());
        // Nothing will read the body any more.
        releaseDownload();
        throw;
    }
}

QNetworkReply* TimeShiftAudioSource::openDownload() {
    httpClient_ = RadioHttpOverrides::createClient(this);
    QNetworkRequest request(uri_);
    request.setRawHeader("User-Agent", userAgent_.toUtf8());
    request.setRawHeader("Accept", "*/*");
    request.setRawHeader("Icy-MetaData", "1");
    // An inactivity time-out: an endless body that keeps flowing never trips it.
    request.setTransferTimeout(int(idleTimeout.count()));
    QNetworkReply* reply = httpClient_->get(request);
    // Unbounded otherwise: Qt would buffer a fast server's body for us without limit.
    reply->setReadBufferSize(readBufferBytes);
    subscription_ = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (!isRedirectBeingFollowed(*reply)) {
            onReplyProgress();
        }
    });
    connect(reply, &QIODevice::readyRead, this, [this] {
        if (subscribed_) {
            readBody();
        } else {
            onReplyProgress();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this] {
        if (subscribed_) {
            onReplyFinished();
        } else {
            onReplyProgress();
        }
    });
    return reply;
}

void TimeShiftAudioSource::onReplyProgress() {
    if (headTaken_) {
        return;
    }
    headTaken_ = true;
    if (const std::coroutine_handle<> waiter = std::exchange(headWaiter_, {})) {
        // Queued, so that the opening goes on outside the reply's own signal.
        QMetaObject::invokeMethod(
            this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

void TimeShiftAudioSource::applyResponseHead(QNetworkReply* reply) {
    if (disposed_) {
        // The disposal aborted this opening.
        throw TracedError(disposedMessage);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // No response at all: name lookup, connection, TLS or the idle time-out failed.
        throw TracedError(QStringLiteral("stream download failed: %1").arg(reply->errorString()));
    }
    const QString mimeType = mimeTypeOf(lastHeaderValue(*reply, "Content-Type"));
    qInfo().noquote() << QStringLiteral("[timeshift] response status=%1 contentType=%2")
                             .arg(status.toInt())
                             .arg(mimeType.isEmpty() ? QStringLiteral("<none>")
                                                     : logSafe(mimeType));
    if (!mimeType.isEmpty()) {
        contentType_ = mimeType;
    }
    if (reply->hasRawHeader("icy-metaint")) {
        const QByteArray value = lastHeaderValue(*reply, "icy-metaint");
        const std::optional<qint64> interval = IcyMetadataStripper::parseInterval(value);
        if (!interval) {
            throw TracedError(QStringLiteral("stream download failed: invalid icy-metaint \"%1\"")
                                  .arg(logSafe(QString::fromLatin1(value.left(64)))));
        }
        icyStripper_.emplace(*interval);
    }
}

void TimeShiftAudioSource::subscribe(QNetworkReply* reply) {
    subscribed_ = true;
    // Whatever came with the head, or after it while the opening waited for its turn.
    if (reply->bytesAvailable() > 0) {
        readBody();
    }
    if (reply->isFinished()) {
        onReplyFinished();
    }
}

void TimeShiftAudioSource::readBody() {
    if (!subscription_ || bodyFinished_) {
        return;
    }
    QByteArray bytes = subscription_->readAll();
    if (icyStripper_) {
        bytes = icyStripper_->strip(bytes);
    }
    if (bytes.isEmpty()) {
        return;
    }
    // readAll() may hand out the network layer's whole read buffer, many times the few KB it
    // holds; kept for a minute, those buffers would cost ten times the audio.
    if (bytes.capacity() > bytes.size() + bytes.size() / 4) {
        bytes = QByteArray(bytes.constData(), bytes.size());
    }
    startDetached(dataSection(std::move(bytes)));
}

void TimeShiftAudioSource::onReplyFinished() {
    if (!subscription_ || bodyFinished_) {
        return;
    }
    readBody();
    bodyFinished_ = true;
    QNetworkReply* reply = subscription_;
    const QNetworkReply::NetworkError error = reply->error();
    const bool hasStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (error != QNetworkReply::NoError && (!hasStatus || isTransportFailure(error))) {
        startDetached(errorSection(std::make_exception_ptr(
            TracedError(QStringLiteral("stream download failed: %1").arg(reply->errorString())))));
    } else {
        startDetached(endSection());
    }
}

QCoro::Task<> TimeShiftAudioSource::dataSection(QByteArray bytes) {
    auto guard = co_await lock_.lock();
    if (!disposed_ && !error_) {
        appendChunk(std::move(bytes));
    }
}

QCoro::Task<> TimeShiftAudioSource::errorSection(std::exception_ptr error) {
    auto guard = co_await lock_.lock();
    if (disposed_) {
        co_return;
    }
    storeError(error);
    failPendingRequests(ErrorReport::fromException(error).text(), errorStackTrace_);
}

QCoro::Task<> TimeShiftAudioSource::endSection() {
    auto guard = co_await lock_.lock();
    if (!disposed_) {
        upstreamDone_ = true;
        closePendingRequests();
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

void TimeShiftAudioSource::appendChunk(QByteArray bytes) {
    const qint64 start = totalBytes_;
    const QDateTime now = clock_.now();
    chunks_.push_back(BufferedChunk{start, bytes, now});
    totalBytes_ += bytes.size();
    evictOldChunks(now);
    deliverChunkToRequests(start, bytes);
}

void TimeShiftAudioSource::evictOldChunks(const QDateTime& now) {
    const QDateTime cutoff =
        now.addMSecs(-std::chrono::duration_cast<std::chrono::milliseconds>(window).count());
    while (!chunks_.empty() && (chunks_.front().receivedAt < cutoff ||
                                totalBytes_ - chunks_.front().start > maxBufferedBytes)) {
        bufferStart_ = chunks_.front().end();
        chunks_.pop_front();
    }
    if (chunks_.empty()) {
        bufferStart_ = totalBytes_;
    }
}

qint64 TimeShiftAudioSource::heldMemoryBytes() const {
    qint64 held = 0;
    for (const BufferedChunk& chunk : chunks_) {
        held += chunk.bytes.capacity();
    }
    return held;
}

qint64 TimeShiftAudioSource::computeBaseOffset() const {
    return std::max(bufferStart_, totalBytes_ - rewindOffsetBytes_);
}

qint64 TimeShiftAudioSource::clampToBuffer(qint64 offset) const {
    return std::clamp(offset, bufferStart_, totalBytes_);
}

void TimeShiftAudioSource::flushBufferedBytes(ActiveRequest& request) {
    const qint64 s = clampToBuffer(request.position);
    const qint64 e = clampToBuffer(request.end.value_or(totalBytes_));
    if (s < e) {
        // Start at the chunk holding s rather than walking the whole window.
        auto chunk = std::upper_bound(
            chunks_.begin(), chunks_.end(), s,
            [](qint64 offset, const BufferedChunk& c) { return offset < c.start; });
        if (chunk != chunks_.begin()) {
            --chunk;
        }
        for (; chunk != chunks_.end(); ++chunk) {
            const qint64 cs = chunk->start;
            const qint64 cl = chunk->bytes.size();
            if (s >= cs + cl) {
                continue;
            }
            if (cs >= e) {
                break;
            }
            const qint64 from = cs < s ? s - cs : 0;
            const qint64 to = e < cs + cl ? e - cs : cl;
            if (from < to) {
                if (!request.closed) {
                    request.sink->write(chunk->bytes.mid(from, to - from));
                }
                request.position = cs + to;
            }
        }
    }
    if (request.isDue()) {
        request.close();
    }
}

void TimeShiftAudioSource::deliverChunkToRequests(qint64 chunkStart, const QByteArray& bytes) {
    const qint64 n = bytes.size();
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
        if (request->position >= chunkStart + n) {
            continue;
        }
        const qint64 from = chunkStart < request->position ? request->position - chunkStart : 0;
        qint64 to = n;
        if (request->end) {
            if (chunkStart >= *request->end) {
                to = 0;
            } else if (*request->end < chunkStart + n) {
                to = *request->end - chunkStart;
            }
        }
        if (from >= to) {
            continue;
        }
        if (!request->closed) {
            request->sink->write(bytes.mid(from, to - from));
        }
        request->position = chunkStart + to;
        if (request->end && chunkStart + to >= *request->end) {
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
    const QString traceText = trace.toString();
    for (const RequestPtr& request : requests) {
        if (!request->closed) {
            request->closed = true;
            request->sink->fail(message, traceText);
        }
    }
}

void TimeShiftAudioSource::removeRequest(const std::weak_ptr<ActiveRequest>& request) {
    if (const RequestPtr active = request.lock()) {
        activeRequests_.removeOne(active);
    }
}

void TimeShiftAudioSource::releaseDownload() {
    if (QNetworkReply* reply = subscription_) {
        // Disconnected first: abort() emits finished, which is no body event of ours.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    subscription_ = nullptr;
    if (QNetworkAccessManager* client = httpClient_) {
        client->deleteLater();
    }
    httpClient_ = nullptr;
}
