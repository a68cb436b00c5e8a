#pragma once
#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>

#include "async/async_mutex.h"
#include "async/clock.h"
#include "audio/audio_source.h"
#include "audio/icy_metadata_stripper.h"
#include "diagnostics/stack_trace.h"

class QNetworkAccessManager;
class QNetworkReply;

/// The byte source the player plays for one stream endpoint: one HTTP download whose last 60 s
/// are held in memory, so that the player can listen behind live.
///
/// The player's byte 0 maps onto an absolute offset of the download, the base offset. Absolute
/// offsets count audio bytes from the start of this source's one response body (ICY metadata
/// blocks are removed before counting). The first request() opens the download; the source
/// never reconnects: once the body ends or fails it delivers nothing more. Lives on the main
/// thread; the model disposes of it with disposeSource() before dropping it.
///
///     TimeShiftAudioSource source(url);
///     AudioSourceResponse answer = co_await source.request(std::nullopt, std::nullopt);
///     // read answer.stream on any thread until it ends; cancel() it to stop early
///     co_await source.setRewindOffsetBytes(bytes);  // then load the source again
///     co_await source.disposeSource();
class TimeShiftAudioSource : public AudioSource {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds window{60};
    /// Guards against a server sending faster than real time; about 7 minutes at 320 kbit/s.
    static constexpr qint64 maxBufferedBytes = 16 * 1024 * 1024;
    static constexpr qint64 maxRewindOffsetBytes = qint64(1) << 31;
    static constexpr std::chrono::milliseconds idleTimeout{10'000};
    /// Bound on what QtNetwork holds for us between two reads, and so about the largest chunk.
    static constexpr qint64 readBufferBytes = 64 * 1024;
    static constexpr qint64 openEndedSpan = 2147483647;

    /// No I/O here: the first request() opens the download.
    explicit TimeShiftAudioSource(QUrl uri, Clock& clock = Clock::system(),
                                  QObject* parent = nullptr);
    /// Ends open streams and aborts the download when disposeSource() was not awaited.
    ~TimeShiftAudioSource() override;

    /// One read of the player in its coordinates (`end` exclusive). Fails with the download's
    /// failure, or with "TimeShiftAudioSource was disposed".
    QCoro::Task<AudioSourceResponse> request(std::optional<qint64> start,
                                             std::optional<qint64> end) override;
    /// Places the base offset `bytes` behind the live edge (clamped to 0..2^31, and never
    /// before the oldest byte held). Open streams keep their positions; later reads use it.
    QCoro::Task<> setRewindOffsetBytes(qint64 bytes);
    /// Ends open streams, stops the download and drops the buffer. A second call does nothing.
    QCoro::Task<> disposeSource();

    /// Content length of an open-ended read starting at `absoluteStart`.
    static qint64 openEndedContentLength(qint64 absoluteStart);

    const QUrl& uri() const { return uri_; }
    const QString& userAgent() const { return userAgent_; }
    QString contentType() const { return contentType_; }
    qint64 rewindOffsetBytes() const { return rewindOffsetBytes_; }
    qint64 totalBytes() const { return totalBytes_; }
    qint64 bufferStart() const { return bufferStart_; }
    std::optional<qint64> baseOffset() const { return baseOffset_; }
    qsizetype chunkCount() const { return qsizetype(chunks_.size()); }
    /// Memory the buffered chunks occupy (their allocations, not just their bytes).
    qint64 heldMemoryBytes() const;
    qsizetype activeRequestCount() const { return activeRequests_.size(); }
    bool isStarted() const { return started_; }
    bool isDisposed() const { return disposed_; }
    bool isUpstreamDone() const { return upstreamDone_; }
    bool hasError() const { return bool(error_); }

private:
    struct BufferedChunk {
        qint64 start = 0;
        QByteArray bytes;
        QDateTime receivedAt;
        qint64 end() const { return start + bytes.size(); }
    };
    struct ActiveRequest {
        std::shared_ptr<AudioByteStream> sink;
        std::optional<qint64> end;
        qint64 position = 0;
        bool closed = false;

        void close();
        bool isDue() const { return end && position >= *end; }
    };
    using RequestPtr = std::shared_ptr<ActiveRequest>;
    class HeadAwaiter;

    QCoro::Task<> ensureStarted();
    QNetworkReply* openDownload();
    void applyResponseHead(QNetworkReply* reply);
    void subscribe(QNetworkReply* reply);
    void storeError(std::exception_ptr error);
    [[noreturn]] void rethrowFailure() const;

    // Reply signals. Before the head has been taken they only wake ensureStarted.
    void onReplyProgress();
    void readBody();
    void onReplyFinished();

    // Sections enqueued by the body's events.
    QCoro::Task<> dataSection(QByteArray bytes);
    QCoro::Task<> errorSection(std::exception_ptr error);
    QCoro::Task<> endSection();

    void appendChunk(QByteArray bytes);
    void evictOldChunks(const QDateTime& now);
    qint64 computeBaseOffset() const;
    qint64 clampToBuffer(qint64 offset) const;
    void flushBufferedBytes(ActiveRequest& request);
    void deliverChunkToRequests(qint64 chunkStart, const QByteArray& bytes);
    void closePendingRequests();
    void failPendingRequests(const QString& message, const StackTrace& trace);
    void removeRequest(const std::weak_ptr<ActiveRequest>& request);
    void releaseDownload();

    const QUrl uri_;
    const QString userAgent_;
    Clock& clock_;
    qint64 rewindOffsetBytes_ = 0;
    AsyncMutex lock_;
    QList<RequestPtr> activeRequests_;
    std::deque<BufferedChunk> chunks_;
    QPointer<QNetworkAccessManager> httpClient_;
    QPointer<QNetworkReply> subscription_;
    QString contentType_ = QStringLiteral("audio/mpeg");
    bool started_ = false;
    bool disposed_ = false;
    bool upstreamDone_ = false;
    std::exception_ptr error_;
    StackTrace errorStackTrace_;
    qint64 totalBytes_ = 0;
    qint64 bufferStart_ = 0;
    std::optional<qint64> baseOffset_;

    std::optional<IcyMetadataStripper> icyStripper_;
    bool headTaken_ = false;     // the opening has seen the head (or its failure)
    bool subscribed_ = false;    // body events go to the sections
    bool bodyFinished_ = false;  // the end or the error was enqueued
    std::coroutine_handle<> headWaiter_;
};
