#pragma once
#include <QMutex>
#include <QWaitCondition>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <vector>

/// Decoded PCM between the decode thread (the writer) and an audio output (the reader).
///
/// Bounded: write() blocks while the buffer is full. The buffer is "ready" once it holds
/// `readyBytes` (or the writer finished); a reader that finds it empty before the end makes it
/// refill up to that mark again before read() hands out more, so a stall shows as one clean
/// gap rather than a stutter. Every member is thread-safe.
class PcmBuffer {
public:
    PcmBuffer(qsizetype capacityBytes, qsizetype readyBytes, int frameBytes);
    PcmBuffer(const PcmBuffer&) = delete;
    PcmBuffer& operator=(const PcmBuffer&) = delete;

    /// Runs, outside the lock and on whichever thread caused it, each time isReady() changes.
    /// Set before the buffer is shared.
    void setReadyHandler(std::function<void()> handler);

    // --- writing end (whole frames)
    /// Blocks while full; false once interrupted.
    bool write(const char* data, qsizetype bytes);
    /// No more data will come.
    void finish();
    /// Takes back finish() while unread data is left, so that another writer can continue
    /// after it; false (and nothing changes) when not finished or already played out.
    bool reopen();
    /// Wakes and fails every blocked and later write() and readWait().
    void interrupt();

    // --- reading end
    /// Non-blocking; whole frames, 0 while refilling. Finding fewer bytes than asked for before
    /// the end starts a refill.
    qsizetype read(char* into, qsizetype maxBytes);
    /// Waits up to `timeout` for `maxBytes` (at most half the buffer) or the end, then takes
    /// what is there, ignoring the ready mark.
    qsizetype readWait(char* into, qsizetype maxBytes, std::chrono::milliseconds timeout);

    bool isReady() const;
    /// Was ready at least once.
    bool wasReady() const;
    /// Finished and every byte read.
    bool isDrained() const;
    int frameBytes() const { return frameBytes_; }

private:
    qsizetype takeLocked(char* into, qsizetype maxBytes);
    void notifyReadyChanged();

    mutable QMutex mutex_;
    QWaitCondition notFull_;
    QWaitCondition notEmpty_;
    std::vector<char> ring_;
    qsizetype head_ = 0;  // first unread byte
    qsizetype size_ = 0;  // unread bytes
    const qsizetype readyBytes_;
    const int frameBytes_;
    bool refilling_ = true;
    bool wasReady_ = false;
    bool finished_ = false;
    bool interrupted_ = false;
    bool writerWaiting_ = false;
    qsizetype readerWants_ = 0;  // what a waiting readWait() needs; 0 when none waits
    std::function<void()> readyHandler_;
};
