#include "audio/audio_byte_stream.h"

#include <QMutexLocker>
#include <cstring>

void AudioByteStream::write(const QByteArray& piece) {
    if (piece.isEmpty()) {
        return;
    }
    QMutexLocker locker(&mutex_);
    if (closed_ || cancelled_) {
        return;
    }
    pieces_.push_back(piece);
    queued_ += piece.size();
    changed_.wakeAll();
}

void AudioByteStream::close() {
    QMutexLocker locker(&mutex_);
    closed_ = true;
    changed_.wakeAll();
}

void AudioByteStream::fail(const QString& message, const StackTrace& stackTrace) {
    QMutexLocker locker(&mutex_);
    if (closed_) {
        return;
    }
    closed_ = true;
    failed_ = true;
    errorMessage_ = message;
    errorStackTrace_ = stackTrace;
    changed_.wakeAll();
}

bool AudioByteStream::isClosed() const {
    QMutexLocker locker(&mutex_);
    return closed_;
}

void AudioByteStream::setCancelHandler(QObject* context, std::function<void()> handler) {
    QMutexLocker locker(&mutex_);
    cancelContext_ = context;
    cancelHandler_ = std::move(handler);
}

AudioByteStream::ReadResult AudioByteStream::read(char* into, qint64 maxBytes,
                                                  std::chrono::milliseconds timeout) {
    QMutexLocker locker(&mutex_);
    if (pieces_.empty() && !closed_ && !cancelled_) {
        changed_.wait(&mutex_, QDeadlineTimer(timeout));
    }
    if (cancelled_) {
        return {ReadStatus::Interrupted, 0};
    }
    if (pieces_.empty()) {
        if (!closed_) {
            return {ReadStatus::TimedOut, 0};
        }
        return {failed_ ? ReadStatus::Failed : ReadStatus::End, 0};
    }
    qint64 copied = 0;
    while (copied < maxBytes && !pieces_.empty()) {
        const QByteArray& front = pieces_.front();
        const qint64 take = std::min<qint64>(maxBytes - copied, front.size() - frontOffset_);
        std::memcpy(into + copied, front.constData() + frontOffset_, size_t(take));
        copied += take;
        frontOffset_ += take;
        if (frontOffset_ == front.size()) {
            pieces_.pop_front();
            frontOffset_ = 0;
        }
    }
    queued_ -= copied;
    return {ReadStatus::Data, copied};
}

void AudioByteStream::cancel() {
    QPointer<QObject> context;
    std::function<void()> handler;
    {
        QMutexLocker locker(&mutex_);
        if (cancelled_) {
            return;
        }
        cancelled_ = true;
        pieces_.clear();
        frontOffset_ = 0;
        queued_ = 0;
        changed_.wakeAll();
        context = cancelContext_;
        handler = std::move(cancelHandler_);
        cancelHandler_ = nullptr;
    }
    if (context && handler) {
        QMetaObject::invokeMethod(context.data(), std::move(handler), Qt::QueuedConnection);
    }
}

bool AudioByteStream::isCancelled() const {
    QMutexLocker locker(&mutex_);
    return cancelled_;
}

QString AudioByteStream::errorMessage() const {
    QMutexLocker locker(&mutex_);
    return errorMessage_;
}

QString AudioByteStream::errorStackTrace() const {
    StackTrace trace;
    {
        QMutexLocker locker(&mutex_);
        trace = errorStackTrace_;
    }
    return trace.toString();
}

qint64 AudioByteStream::queuedBytes() const {
    QMutexLocker locker(&mutex_);
    return queued_;
}
