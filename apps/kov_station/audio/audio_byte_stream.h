#pragma once
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWaitCondition>
#include <chrono>
#include <deque>
#include <functional>

#include "diagnostics/stack_trace.h"

/// One read's bytes on their way from a source (main thread) to the player's reader thread.
///
/// The writing end belongs to the source: write(), close(), fail(). The reading end belongs to
/// the player: read() blocks until bytes, the end, a failure, a time-out or cancel(); cancel()
/// says the reader has stopped and runs the source's cancel handler on the source's thread.
/// Every member is thread-safe. Shared between both ends through std::shared_ptr.
class AudioByteStream {
public:
    enum class ReadStatus {
        Data,         // `bytes` bytes were copied
        End,          // closed by the writer and drained
        Failed,       // the writer failed the stream; see errorMessage()
        TimedOut,     // nothing arrived within the time-out; the stream is still open
        Interrupted,  // cancel() was called
    };
    struct ReadResult {
        ReadStatus status = ReadStatus::TimedOut;
        qint64 bytes = 0;
    };

    AudioByteStream() = default;
    AudioByteStream(const AudioByteStream&) = delete;
    AudioByteStream& operator=(const AudioByteStream&) = delete;

    // --- writing end
    /// Queues a piece for the reader; ignored once closed or cancelled.
    void write(const QByteArray& piece);
    /// Ends the stream normally; the reader drains what is queued, then sees End.
    void close();
    /// Ends the stream with a failure; the reader sees Failed after draining what is queued.
    /// The trace is kept as addresses: naming its frames loads the program's debug
    /// information, tens of MB, so that is left to whoever asks for it.
    void fail(const QString& message, const StackTrace& stackTrace = {});
    bool isClosed() const;
    /// `handler` runs once, queued on `context`'s thread, when the reader cancels. Not run when
    /// `context` is gone by then.
    void setCancelHandler(QObject* context, std::function<void()> handler);

    // --- reading end
    ReadResult read(char* into, qint64 maxBytes, std::chrono::milliseconds timeout);
    /// Stops reading: wakes a blocked read, drops queued bytes, runs the cancel handler.
    void cancel();
    bool isCancelled() const;
    QString errorMessage() const;
    /// The failure's stack trace, its frames named (costly the first time).
    QString errorStackTrace() const;
    /// Bytes queued and not yet read.
    qint64 queuedBytes() const;

private:
    mutable QMutex mutex_;
    QWaitCondition changed_;
    std::deque<QByteArray> pieces_;
    qsizetype frontOffset_ = 0;
    qint64 queued_ = 0;
    bool closed_ = false;
    bool failed_ = false;
    bool cancelled_ = false;
    QString errorMessage_;
    StackTrace errorStackTrace_;
    QPointer<QObject> cancelContext_;
    std::function<void()> cancelHandler_;
};
