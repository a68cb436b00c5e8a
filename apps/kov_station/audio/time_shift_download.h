#pragma once
#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <coroutine>
#include <exception>
#include <optional>

#include "audio/icy_metadata_stripper.h"

class QNetworkAccessManager;
class QNetworkReply;

/// The one HTTP download behind a time-shift source: the request, redirects, the response head
/// (content type, ICY interval) and the body with its ICY metadata removed. It never
/// reconnects. Lives on the main thread.
///
///     TimeShiftDownload download(url);
///     connect(&download, &TimeShiftDownload::received, ...);  // and ended, failed
///     co_await download.open();  // the head has arrived, or the request failed
///     download.takeHead();       // throws on a failed request; the body is reported from here
///     download.release();
class TimeShiftDownload : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds idleTimeout{10'000};
    /// Bound on what QtNetwork holds for us between two reads, and so about the largest chunk.
    static constexpr qint64 readBufferBytes = 64 * 1024;
    /// After the start, the body is taken in batches this far apart, not at every network
    /// read: a live stream arrives in pieces tens of times a second, and each piece woke this
    /// thread and the decoder's; the player holds a second of sound, so nothing is heard late.
    static constexpr std::chrono::milliseconds batchInterval{100};
    /// Until then each piece is taken at once: the burst on connect starts the sound.
    static constexpr std::chrono::milliseconds startWithoutBatches{2000};

    /// No I/O here: open() sends the request.
    explicit TimeShiftDownload(QUrl uri, QObject* parent = nullptr);
    /// Aborts the download when release() was not called.
    ~TimeShiftDownload() override;

    /// Sends the request; completes once the response head has arrived or the request failed
    /// first (abortOpening() among the failures). Call once.
    QCoro::Task<> open();
    /// Reads the head open() waited for and starts reporting the body. Throws when no response
    /// came or the head is unusable.
    void takeHead();
    /// Aborts an opening still waiting for its head, so that open() completes at once.
    void abortOpening();
    /// Stops the download: nothing more is reported.
    void release();

    const QUrl& uri() const { return uri_; }
    const QString& userAgent() const { return userAgent_; }
    /// The response's MIME type; audio/mpeg until a head names another.
    const QString& contentType() const { return contentType_; }

Q_SIGNALS:
    /// Audio bytes of the body, in order; never empty.
    void received(const QByteArray& bytes);
    /// The body ended. An error status delivers a body too, which ends like any other.
    void ended();
    /// The transfer failed (connection, TLS, idle time-out, broken framing); nothing follows.
    void failed(std::exception_ptr error);
    /// The raw bytes of a StreamTitle in the body's ICY metadata, each time a block names one.
    void streamTitle(const QByteArray& title);

private:
    class HeadAwaiter;

    // Reply signals. Before the head has been taken they only wake open().
    void onReplyProgress();
    void readBody();
    void onBodyReadable();
    void onReplyFinished();

    const QUrl uri_;
    const QString userAgent_;
    QPointer<QNetworkAccessManager> httpClient_;
    QPointer<QNetworkReply> reply_;
    QString contentType_ = QStringLiteral("audio/mpeg");
    std::optional<IcyMetadataStripper> icyStripper_;
    bool headTaken_ = false;     // the opening has seen the head (or its failure)
    bool subscribed_ = false;    // body events are reported
    bool bodyFinished_ = false;  // the end or the failure was reported
    std::coroutine_handle<> headWaiter_;
    QElapsedTimer sinceFirstBody_;
    QTimer batchTimer_;
};
