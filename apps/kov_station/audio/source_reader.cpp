/*
 * Turns an asynchronous audio source into blocking reads for a decoder. A request is queued onto
 * the source's thread, and the decode thread sleeps on a shared PendingAnswer until the answer, an
 * error or an interrupt arrives. read() then pulls bytes from the answer's stream in short slices,
 * and asks for another range when a stream ends before the known length. interrupt() may come from
 * another thread, so the current stream and pending answer change hands under one mutex, while
 * cancelling happens after it is released.
 */
#include "audio/source_reader.h"

#include <QMutexLocker>
#include <QWaitCondition>
#include <exception>

extern "C" {
#include <libavutil/error.h>
}

namespace {
// Short, so that an interrupt that misses the wake-up still ends a read promptly.
constexpr auto kReadSlice = std::chrono::milliseconds(100);

QString optionalText(std::optional<qint64> value, const char* absent) {
    return value ? QString::number(*value) : QString::fromLatin1(absent);
}
}  // namespace

/// One request's answer on its way from the source's thread to the decode thread. An answer
/// that nobody waits for any more has its stream cancelled on arrival.
struct SourceReader::PendingAnswer {
    QMutex mutex;
    QWaitCondition done;
    bool finished = false;
    bool abandoned = false;
    std::optional<AudioSourceResponse> response;
    QString error;

    // Whichever of deliver() and abandon() takes the mutex second cancels the stream, so an answer
    // racing with an interrupt is not left open.
    void deliver(AudioSourceResponse answer) {
        {
            QMutexLocker locker(&mutex);
            if (!abandoned) {
                response = std::move(answer);
                finished = true;
                done.wakeAll();
                return;
            }
        }
        if (answer.stream) {
            answer.stream->cancel();
        }
    }
    void fail(const QString& message) {
        QMutexLocker locker(&mutex);
        if (!abandoned) {
            error = message;
            finished = true;
            done.wakeAll();
        }
    }
    bool isAbandoned() {
        QMutexLocker locker(&mutex);
        return abandoned;
    }
    // Takes back an answer that arrived but was not yet collected, and wakes the waiter, which
    // tells this case from a failure by the abandoned flag.
    void abandon() {
        std::shared_ptr<AudioByteStream> orphan;
        {
            QMutexLocker locker(&mutex);
            abandoned = true;
            if (response) {
                orphan = response->stream;
                response.reset();
            }
            done.wakeAll();
        }
        if (orphan) {
            orphan->cancel();
        }
    }
};

SourceReader::SourceReader(AudioSource* source, QObject* context)
    : source_(source), context_(context) {}

SourceReader::~SourceReader() {
    interrupt();
}

// Static, with its arguments held by value, so a request still running after the reader is
// destroyed touches only the shared PendingAnswer.
QCoro::Task<> SourceReader::runRequest(QPointer<AudioSource> source, std::optional<qint64> start,
                                       std::shared_ptr<PendingAnswer> pending) {
    // A request queued before a stop must not reach the source after it.
    if (pending->isAbandoned()) {
        co_return;
    }
    if (!source) {
        pending->fail(QStringLiteral("the audio source is gone"));
        co_return;
    }
    qInfo().noquote() << "[player] request start=" + optionalText(start, "<none>") + " end=<none>";
    // The decode thread waits without a time limit, so an exception has to become fail() or that
    // wait would go on until an interrupt.
    try {
        AudioSourceResponse response = co_await source->request(start, std::nullopt);
        if (!response.stream) {
            pending->fail(QStringLiteral("the audio source answered without a stream"));
        } else {
            pending->deliver(std::move(response));
        }
    } catch (const std::exception& error) {
        pending->fail(QString::fromUtf8(error.what()));
    } catch (...) {
        pending->fail(QStringLiteral("the audio source failed the read"));
    }
}

bool SourceReader::request(std::optional<qint64> start) {
    auto pending = std::make_shared<PendingAnswer>();
    {
        // Checking the flag and publishing pending_ under one lock means interrupt() either finds
        // this request or stops it here.
        QMutexLocker locker(&mutex_);
        if (interrupted_) {
            return false;
        }
        pending_ = pending;
    }
    ++requests_;
    QMetaObject::invokeMethod(
        context_, [source = source_, start, pending] { runRequest(source, start, pending); },
        Qt::QueuedConnection);

    std::optional<AudioSourceResponse> response;
    {
        QMutexLocker locker(&pending->mutex);
        while (!pending->finished && !pending->abandoned) {
            pending->done.wait(&pending->mutex);
        }
        if (pending->abandoned) {
            return false;
        }
        response = std::move(pending->response);
        error_ = pending->error;
    }
    QMutexLocker locker(&mutex_);
    pending_.reset();
    if (!response) {
        return false;
    }
    // An interrupt after the answer was collected finds no stream in pending or stream_, so it is
    // cancelled here.
    if (interrupted_) {
        locker.unlock();
        response->stream->cancel();
        return false;
    }
    stream_ = std::move(response->stream);
    answer_ = std::move(*response);
    // The source's own offset wins over the requested one: asked for 5000 and answered without an
    // offset, reading counts on from 5000; a first read without either counts from 0.
    position_ = answer_.offset.value_or(start.value_or(0));
    answerBytes_ = 0;
    return true;
}

bool SourceReader::open() {
    if (!request(std::nullopt)) {
        if (error_.isEmpty()) {
            error_ = QStringLiteral("the read was interrupted");
        }
        return false;
    }
    contentType_ = answer_.contentType;
    return true;
}

// With a length of 1000 and 400 bytes read from offset 0, the rest is requested from 400; at 1000
// the data is over. An answer that gave no bytes also ends it, which prevents endless empty
// requests.
bool SourceReader::canContinue() const {
    return answer_.sourceLength && answer_.rangeRequestsSupported && answerBytes_ > 0 &&
           position_ < *answer_.sourceLength;
}

void SourceReader::dropStream() {
    std::shared_ptr<AudioByteStream> stream;
    {
        QMutexLocker locker(&mutex_);
        stream = std::move(stream_);
    }
    if (stream) {
        stream->cancel();
    }
}

int SourceReader::read(uint8_t* into, int size) {
    while (true) {
        if (interrupted_) {
            return AVERROR_EXIT;
        }
        if (ended_) {
            return AVERROR_EOF;
        }
        if (!error_.isEmpty()) {
            return AVERROR(EIO);
        }
        // The local copy keeps the stream alive during the unlocked read, while interrupt() may
        // cancel it.
        std::shared_ptr<AudioByteStream> stream;
        {
            QMutexLocker locker(&mutex_);
            stream = stream_;
        }
        if (!stream) {
            if (!request(position_)) {
                return interrupted_ ? AVERROR_EXIT : AVERROR(EIO);
            }
            continue;
        }
        const auto result = stream->read(reinterpret_cast<char*>(into), size, kReadSlice);
        switch (result.status) {
            case AudioByteStream::ReadStatus::Data:
                position_ += result.bytes;
                answerBytes_ += result.bytes;
                return int(result.bytes);
            case AudioByteStream::ReadStatus::TimedOut:
                continue;
            case AudioByteStream::ReadStatus::Interrupted:
                return AVERROR_EXIT;
            case AudioByteStream::ReadStatus::Failed:
                error_ = stream->errorMessage();
                // An empty error_ means no failure, so without this text the next read() would
                // send a new request instead of returning EIO again.
                if (error_.isEmpty()) {
                    error_ = QStringLiteral("the audio source failed the read");
                }
                dropStream();
                return AVERROR(EIO);
            case AudioByteStream::ReadStatus::End:
                if (!canContinue()) {
                    ended_ = true;
                }
                dropStream();
                continue;
        }
    }
}

void SourceReader::interrupt() {
    std::shared_ptr<PendingAnswer> pending;
    std::shared_ptr<AudioByteStream> stream;
    {
        QMutexLocker locker(&mutex_);
        interrupted_ = true;
        pending = pending_;
        stream = stream_;
    }
    if (pending) {
        pending->abandon();
    }
    if (stream) {
        stream->cancel();
    }
}
