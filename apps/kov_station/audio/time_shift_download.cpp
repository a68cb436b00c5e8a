#include "audio/time_shift_download.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <utility>

#include "diagnostics/startup_timeline.h"
#include "diagnostics/traced_error.h"
#include "net/radio_http_overrides.h"
#include "text/remote_text.h"

namespace {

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

/// "audio/aacp" of "Audio/AACP; charset=x": MIME types are case-insensitive.
QString mimeTypeOf(const QByteArray& contentType) {
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArray type = semicolon < 0 ? contentType : contentType.left(semicolon);
    return QString::fromLatin1(type.trimmed()).toLower();
}

}  // namespace

// Resumes open() once the response head has arrived or the request failed first.
class TimeShiftDownload::HeadAwaiter {
public:
    explicit HeadAwaiter(TimeShiftDownload& download) : download_(download) {}
    bool await_ready() const noexcept { return download_.headTaken_; }
    void await_suspend(std::coroutine_handle<> waiter) { download_.headWaiter_ = waiter; }
    void await_resume() const noexcept {}

private:
    TimeShiftDownload& download_;
};

TimeShiftDownload::TimeShiftDownload(QUrl uri, QObject* parent)
    : QObject(parent), uri_(std::move(uri)), userAgent_(RadioHttpOverrides::userAgent()) {
    batchTimer_.setSingleShot(true);
    batchTimer_.setInterval(batchInterval);
    connect(&batchTimer_, &QTimer::timeout, this, &TimeShiftDownload::readBody);
}

TimeShiftDownload::~TimeShiftDownload() {
    release();
}

QCoro::Task<> TimeShiftDownload::open() {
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
    reply_ = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (!isRedirectBeingFollowed(*reply)) {
            onReplyProgress();
        }
    });
    connect(reply, &QIODevice::readyRead, this, [this] {
        if (subscribed_) {
            onBodyReadable();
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
    co_await HeadAwaiter(*this);
}

void TimeShiftDownload::onReplyProgress() {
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

void TimeShiftDownload::takeHead() {
    QNetworkReply* reply = reply_;
    if (!reply) {
        // Only release() drops the reply, and nothing reads a released download.
        throw TracedError(QStringLiteral("stream download failed: released before its head"));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // No response at all: name lookup, connection, TLS or the idle time-out failed.
        throw TracedError(QStringLiteral("stream download failed: %1").arg(reply->errorString()));
    }
    StartupTimeline::mark(QLatin1StringView("response head"));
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

    subscribed_ = true;
    // Whatever came with the head, or after it while the opening waited for its turn.
    if (reply->bytesAvailable() > 0) {
        readBody();
    }
    if (reply->isFinished()) {
        onReplyFinished();
    }
}

void TimeShiftDownload::abortOpening() {
    if (!headTaken_ && reply_) {
        reply_->abort();
    }
}

void TimeShiftDownload::onBodyReadable() {
    if (!sinceFirstBody_.isValid() || sinceFirstBody_.elapsed() < startWithoutBatches.count()) {
        readBody();
    } else if (!batchTimer_.isActive()) {
        batchTimer_.start();
    }
}

void TimeShiftDownload::readBody() {
    // An aborted reply (the idle time-out) is closed: reading it only draws Qt's warning.
    if (!reply_ || bodyFinished_ || !reply_->isOpen()) {
        return;
    }
    QByteArray bytes = reply_->readAll();
    if (icyStripper_) {
        bytes = icyStripper_->strip(bytes);
        for (const QByteArray& block : icyStripper_->takeMetadata()) {
            if (std::optional<QByteArray> title = IcyMetadataStripper::streamTitle(block)) {
                Q_EMIT streamTitle(*title);
            }
        }
    }
    if (bytes.isEmpty()) {
        return;
    }
    StartupTimeline::mark(QLatin1StringView("first audio byte"));
    if (!sinceFirstBody_.isValid()) {
        sinceFirstBody_.start();
    }
    // readAll() may hand out the network layer's whole read buffer, many times the few KB it
    // holds; kept for a minute, those buffers would cost ten times the audio.
    if (bytes.capacity() > bytes.size() + bytes.size() / 4) {
        bytes = QByteArray(bytes.constData(), bytes.size());
    }
    Q_EMIT received(bytes);
}

void TimeShiftDownload::onReplyFinished() {
    if (!reply_ || bodyFinished_) {
        return;
    }
    batchTimer_.stop();
    readBody();
    bodyFinished_ = true;
    QNetworkReply* reply = reply_;
    const QNetworkReply::NetworkError error = reply->error();
    const bool hasStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (error != QNetworkReply::NoError && (!hasStatus || isTransportFailure(error))) {
        Q_EMIT failed(std::make_exception_ptr(
            TracedError(QStringLiteral("stream download failed: %1").arg(reply->errorString()))));
    } else {
        Q_EMIT ended();
    }
}

void TimeShiftDownload::release() {
    batchTimer_.stop();
    if (QNetworkReply* reply = reply_) {
        // Disconnected first: abort() emits finished, which is no body event of ours.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    reply_ = nullptr;
    if (QNetworkAccessManager* client = httpClient_) {
        client->deleteLater();
    }
    httpClient_ = nullptr;
}
