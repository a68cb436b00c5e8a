#pragma once
#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "async/async_mutex.h"
#include "async/clock.h"
#include "audio/audio_source.h"
#include "audio/time_shift_buffer.h"
#include "audio/time_shift_download.h"
#include "diagnostics/stack_trace.h"

/// The byte source the player plays for one stream endpoint: one HTTP download whose last 60 s
/// are held in memory, so that the player can listen behind live.
///
/// The player's byte 0 maps onto an absolute offset of the download, the base offset. Absolute
/// offsets count audio bytes from the start of this source's one response body (ICY metadata
/// blocks are removed before counting). The first request() opens the download; the source
/// never reconnects: once the body ends or fails it delivers nothing more. Lives on the main
/// thread; the model disposes of it with disposeSource() before dropping it.
///
/// TimeShiftDownload fetches the body and TimeShiftBuffer holds its last minute; this class
/// serialises the two behind one lock and serves the player's reads from them.
///
///     TimeShiftAudioSource source(url);
///     AudioSourceResponse answer = co_await source.request(std::nullopt, std::nullopt);
///     // read answer.stream on any thread until it ends; cancel() it to stop early
///     co_await source.setRewindOffsetBytes(bytes);  // then load the source again
///     co_await source.disposeSource();
class TimeShiftAudioSource : public AudioSource {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds window = TimeShiftBuffer::window;
    static constexpr qint64 maxBufferedBytes = TimeShiftBuffer::maxBufferedBytes;
    static constexpr qint64 maxRewindOffsetBytes = TimeShiftBuffer::maxRewindOffsetBytes;
    static constexpr std::chrono::milliseconds idleTimeout = TimeShiftDownload::idleTimeout;
    static constexpr qint64 readBufferBytes = TimeShiftDownload::readBufferBytes;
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
    /// Opens the download ahead of the first read and waits for its response head, so that a
    /// source can fill while another still plays. Throws what the opening failed with.
    QCoro::Task<> open();
    /// Places the base offset `bytes` behind the live edge (clamped to 0..2^31, and never
    /// before the oldest byte held). Open streams keep their positions; later reads use it.
    QCoro::Task<> setRewindOffsetBytes(qint64 bytes);
    /// Ends open streams, stops the download and drops the buffer. A second call does nothing.
    QCoro::Task<> disposeSource();

    /// Content length of an open-ended read starting at `absoluteStart`.
    static qint64 openEndedContentLength(qint64 absoluteStart);

    const QUrl& uri() const { return download_.uri(); }
    const QString& userAgent() const { return download_.userAgent(); }
    QString contentType() const { return download_.contentType(); }
    qint64 rewindOffsetBytes() const { return buffer_.rewindOffsetBytes(); }
    qint64 totalBytes() const { return buffer_.totalBytes(); }
    qint64 bufferStart() const { return buffer_.bufferStart(); }
    std::optional<qint64> baseOffset() const { return buffer_.baseOffset(); }
    qsizetype chunkCount() const { return buffer_.chunkCount(); }
    /// Memory the buffered chunks occupy (their allocations, not just their bytes).
    qint64 heldMemoryBytes() const { return buffer_.heldMemoryBytes(); }
    qsizetype activeRequestCount() const { return activeRequests_.size(); }
    bool isStarted() const { return started_; }
    bool isDisposed() const { return disposed_; }
    bool isUpstreamDone() const { return upstreamDone_; }
    bool hasError() const { return bool(error_); }

Q_SIGNALS:
    /// The download ended ("stream ended") or failed (its error's text) after its head had
    /// arrived; what is held can still be read. Not emitted once disposed.
    void upstreamEnded(const QString& reason);
    /// The stream's ICY metadata named a title (raw bytes, each time a block carries one): the
    /// moment a track change reaches the live edge, often before the now-playing service tells.
    void streamTitle(const QByteArray& title);

private:
    struct ActiveRequest {
        std::shared_ptr<AudioByteStream> sink;
        std::optional<qint64> end;
        qint64 position = 0;
        bool closed = false;

        void close();
        bool isDue() const { return end && position >= *end; }
    };
    using RequestPtr = std::shared_ptr<ActiveRequest>;

    QCoro::Task<> ensureStarted();
    void storeError(std::exception_ptr error);
    [[noreturn]] void rethrowFailure() const;

    // Sections enqueued by the body's events.
    QCoro::Task<> dataSection(QByteArray bytes);
    QCoro::Task<> errorSection(std::exception_ptr error);
    QCoro::Task<> endSection();

    void appendChunk(const QByteArray& bytes);
    void flushBufferedBytes(ActiveRequest& request);
    void deliverChunkToRequests(qint64 chunkStart, const QByteArray& bytes);
    void closePendingRequests();
    void failPendingRequests(const QString& message, const StackTrace& trace);
    void removeRequest(const std::weak_ptr<ActiveRequest>& request);

    Clock& clock_;
    AsyncMutex lock_;
    QList<RequestPtr> activeRequests_;
    TimeShiftDownload download_;
    TimeShiftBuffer buffer_;
    bool started_ = false;
    bool disposed_ = false;
    bool upstreamDone_ = false;
    std::exception_ptr error_;
    StackTrace errorStackTrace_;
};
