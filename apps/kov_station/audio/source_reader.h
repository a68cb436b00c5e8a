#pragma once
#include <qcoro/qcorotask.h>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/audio_source.h"

/// The decode thread's view of an AudioSource: a sequence of bytes read through the source's
/// requests. Each request runs on the source's (main) thread; its stream is read here.
///
/// The first read is a request without a range. When a stream ends, a source that gave its
/// length and takes ranges is asked for the rest from where reading stopped; for a live source
/// (no length) the end of a stream is the end of the data. Every stream is cancelled once it
/// is no longer read.
class SourceReader {
public:
    /// On the source's thread. `context` lives on that thread and outlives every request.
    SourceReader(AudioSource* source, QObject* context);
    ~SourceReader();
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // --- decode thread
    /// Makes the first read; false with errorMessage() when it fails or is interrupted.
    bool open();
    /// The first answer's content type.
    QString contentType() const { return contentType_; }
    /// AVIOContext read semantics: bytes read, AVERROR_EOF at the end, AVERROR(EIO) on a
    /// failure (see errorMessage()), AVERROR_EXIT once interrupted.
    int read(uint8_t* into, int size);
    QString errorMessage() const { return error_; }
    /// The source has no more data.
    bool atEnd() const { return ended_; }
    /// Requests made so far.
    int requestCount() const { return requests_; }

    // --- any thread
    /// Wakes a blocked read or request for good and cancels the stream being read.
    void interrupt();
    bool isInterrupted() const { return interrupted_.load(); }

private:
    struct PendingAnswer;

    static QCoro::Task<> runRequest(QPointer<AudioSource> source, std::optional<qint64> start,
                                    std::shared_ptr<PendingAnswer> pending);
    bool request(std::optional<qint64> start);
    bool canContinue() const;
    void dropStream();

    const QPointer<AudioSource> source_;
    QObject* const context_;
    std::atomic<bool> interrupted_{false};

    mutable QMutex mutex_;  // guards the two below against interrupt()
    std::shared_ptr<AudioByteStream> stream_;
    std::shared_ptr<PendingAnswer> pending_;

    // The decode thread's own.
    AudioSourceResponse answer_;  // the latest answer, its stream taken out
    qint64 position_ = 0;         // resource offset of the next byte
    qint64 answerBytes_ = 0;      // bytes read from the latest answer
    bool ended_ = false;
    int requests_ = 0;
    QString contentType_;
    QString error_;
};
