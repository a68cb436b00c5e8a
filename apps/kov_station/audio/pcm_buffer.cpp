/*
 * A ring buffer of PCM between a writing and a reading thread, with all state under mutex_.
 * write() blocks while the ring is full; read() does not wait for data, readWait() does for a
 * limited time. While refilling_ is set read() gives nothing, until readyBytes_ have gathered or
 * finish() says no more will come; running short sets it again. interrupt() releases both sides,
 * and the ready handler runs on the thread that caused the change.
 */
#include "audio/pcm_buffer.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <algorithm>
#include <cstring>

// The capacity is cut to whole frames, 1001 bytes of 4-byte frames to 1000, but holds at least
// one. The ready mark is kept within the ring: above it, the writer would block on a full ring
// before the mark was reached. It is computed from ring_, which must therefore be initialised
// first.
PcmBuffer::PcmBuffer(qsizetype capacityBytes, qsizetype readyBytes, int frameBytes)
    : ring_(size_t(std::max<qsizetype>(capacityBytes - capacityBytes % frameBytes, frameBytes))),
      readyBytes_(std::clamp<qsizetype>(readyBytes, frameBytes, qsizetype(ring_.size()))),
      frameBytes_(frameBytes) {}

void PcmBuffer::setReadyHandler(std::function<void()> handler) {
    QMutexLocker locker(&mutex_);
    readyHandler_ = std::move(handler);
}

// On an interrupt it returns false, though part of the data may already be in the ring.
bool PcmBuffer::write(const char* data, qsizetype bytes) {
    const auto capacity = qsizetype(ring_.size());
    bool becameReady = false;
    {
        QMutexLocker locker(&mutex_);
        while (bytes > 0) {
            while (size_ == capacity && !interrupted_) {
                writerWaiting_ = true;
                notFull_.wait(&mutex_);
            }
            writerWaiting_ = false;
            if (interrupted_) {
                return false;
            }
            const qsizetype tail = (head_ + size_) % capacity;
            // Limited by the data, the free space and the distance to the ring's end. With
            // capacity 1000, head 600 and size 300, 250 bytes go as 100 at position 900 and 150 at
            // position 0.
            const qsizetype piece = std::min({bytes, capacity - size_, capacity - tail});
            std::memcpy(ring_.data() + tail, data, size_t(piece));
            data += piece;
            bytes -= piece;
            size_ += piece;
            if (refilling_ && size_ >= readyBytes_) {
                refilling_ = false;
                wasReady_ = true;
                becameReady = true;
            }
            // Wakes readWait() only once its full amount is there, not for each small write.
            if (readerWants_ > 0 && size_ >= readerWants_) {
                notEmpty_.wakeAll();
            }
        }
    }
    if (becameReady) {
        // Called without the mutex, so the handler may call isReady() or other methods that lock
        // it.
        notifyReadyChanged();
    }
    return true;
}

void PcmBuffer::finish() {
    bool becameReady = false;
    {
        QMutexLocker locker(&mutex_);
        finished_ = true;
        if (refilling_) {
            // The rest is all there is: play it rather than wait for a mark it cannot reach.
            refilling_ = false;
            wasReady_ = true;
            becameReady = true;
        }
        notEmpty_.wakeAll();
    }
    if (becameReady) {
        notifyReadyChanged();
    }
}

bool PcmBuffer::reopen() {
    QMutexLocker locker(&mutex_);
    // An empty finished buffer counts as drained, and the reader may already have acted on that,
    // so it is too late to continue.
    if (!finished_ || size_ == 0 || interrupted_) {
        return false;
    }
    finished_ = false;
    return true;
}

void PcmBuffer::interrupt() {
    QMutexLocker locker(&mutex_);
    interrupted_ = true;
    notFull_.wakeAll();
    notEmpty_.wakeAll();
}

// The caller holds mutex_. Takes whole frames only, in at most two copies when the data wraps
// round the ring's end.
qsizetype PcmBuffer::takeLocked(char* into, qsizetype maxBytes) {
    const auto capacity = qsizetype(ring_.size());
    qsizetype want = std::min(maxBytes, size_);
    want -= want % frameBytes_;
    qsizetype copied = 0;
    while (copied < want) {
        const qsizetype piece = std::min(want - copied, capacity - head_);
        std::memcpy(into + copied, ring_.data() + head_, size_t(piece));
        copied += piece;
        head_ = (head_ + piece) % capacity;
        size_ -= piece;
    }
    // Woken in batches: a thread switch per decoded frame costs more than the decoding.
    if (writerWaiting_ && capacity - size_ >= capacity / 4) {
        notFull_.wakeAll();
    }
    return copied;
}

qsizetype PcmBuffer::read(char* into, qsizetype maxBytes) {
    bool underrun = false;
    qsizetype copied = 0;
    {
        QMutexLocker locker(&mutex_);
        if (refilling_) {
            return 0;
        }
        copied = takeLocked(into, maxBytes);
        // Fewer whole frames than asked for is an underrun, unless the input is finished. What was
        // there is still returned, and later reads give nothing until the ready mark is reached
        // again.
        if (copied < maxBytes - maxBytes % frameBytes_ && !finished_) {
            refilling_ = true;
            underrun = true;
        }
    }
    if (underrun) {
        notifyReadyChanged();
    }
    return copied;
}

qsizetype PcmBuffer::readWait(char* into, qsizetype maxBytes, std::chrono::milliseconds timeout) {
    QMutexLocker locker(&mutex_);
    // At most half the ring is waited for, so a large request does not need a completely full ring
    // to be met.
    const qsizetype want = std::clamp(maxBytes - maxBytes % frameBytes_, qsizetype(frameBytes_),
                                      qsizetype(ring_.size()) / 2);
    if (size_ < want && !finished_ && !interrupted_) {
        readerWants_ = want;
        // Waits once, without a loop: after a timeout or an early wake-up the caller gets what
        // there is, possibly nothing. Unlike read(), it ignores refilling_.
        notEmpty_.wait(&mutex_, QDeadlineTimer(timeout));
        readerWants_ = 0;
    }
    return interrupted_ ? 0 : takeLocked(into, maxBytes);
}

bool PcmBuffer::isReady() const {
    QMutexLocker locker(&mutex_);
    return !refilling_;
}

bool PcmBuffer::wasReady() const {
    QMutexLocker locker(&mutex_);
    return wasReady_;
}

bool PcmBuffer::isDrained() const {
    QMutexLocker locker(&mutex_);
    // Empty alone may be just an underrun; only together with finished_ is it the end.
    return finished_ && size_ == 0;
}

void PcmBuffer::notifyReadyChanged() {
    std::function<void()> handler;
    {
        QMutexLocker locker(&mutex_);
        // Copied under the lock, so that setReadyHandler() can replace it while the copy runs.
        handler = readyHandler_;
    }
    if (handler) {
        handler();
    }
}
