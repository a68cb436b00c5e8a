#pragma once

#include <qcoro/qcorotask.h>
#include <QFile>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

/// The one sink for diagnostic text: time-stamped lines appended to
/// <app-support>/logs/kov_station.log. Nothing is written to the console. Lines logged before
/// init() are dropped.
///
/// Every line is written and flushed by the thread that logs it, under one lock, before log()
/// returns: the file holds the lines in the order the calls took the lock, and a process that
/// dies or exits right after a call has lost nothing.
class AppLogger final : public QObject {
    Q_OBJECT
public:
    using DirectoryProvider = std::function<QString()>;

    /// `supportDirectory` gives the application-support directory; the default asks
    /// QStandardPaths for AppDataLocation.
    explicit AppLogger(DirectoryProvider supportDirectory = {}, QObject* parent = nullptr);
    ~AppLogger() override;

    /// The process-wide logger; created on first use, never destroyed.
    static AppLogger& instance();

    /// Opens the log file for appending and returns its path. Later calls return the same
    /// path and do nothing else. Throws TracedError when the directory or the file cannot be
    /// made. Call it from one thread; log() may run on others meanwhile.
    QCoro::Task<QString> init();

    /// Appends "[" + local time + "] " + message and flushes it before returning, so it waits
    /// for the file and for any other thread's line; callable from any thread. The stamp is
    /// taken under the lock, so stamps follow file order unless the system clock is set back.
    /// A line logged while the same thread is writing one (Qt reporting on our own write) is
    /// dropped and counted instead of waiting on the lock it holds.
    void log(const QString& message);

    /// The form of Qt's debug output: empty or missing messages write nothing.
    void debugPrint(const std::optional<QString>& message, std::optional<int> wrapWidth = {});

    /// For a process that is about to die: writes at once from the calling thread with one
    /// write() to the file descriptor, without the lock, so that it cannot wait on a thread
    /// stopped in the middle of log().
    void logImmediately(const QString& message);

    std::optional<QString> logFilePath() const;

    /// File descriptor of the open log, or -1; used by the fatal-signal handler.
    int fileDescriptor() const { return fd_.load(std::memory_order_acquire); }

    /// Lines that could not be written (a failing disk); they are dropped, never retried.
    qint64 droppedLineCount() const { return droppedLines_.load(std::memory_order_relaxed); }

    /// "[2026-12-14T09:28:59.123] message", with three more digits when the microseconds
    /// are not zero.
    static QString formatLine(std::chrono::system_clock::time_point time, const QString& message);

    static QString defaultSupportDirectory();

    /// Local time's offset from UTC, in seconds, as of the last stamp. Lock-free, for the
    /// fatal-signal handler, which must not call localtime_r.
    static long utcOffsetSeconds();

private:
    /// Stamps, writes and flushes one line; lock_ is held and sink_ is open.
    void writeLocked(const QByteArray& message);

    DirectoryProvider supportDirectory_;
    mutable std::mutex lock_;
    // Guarded by lock_.
    std::unique_ptr<QFile> sink_;
    std::optional<QString> logFilePath_;
    std::atomic<int> fd_{-1};
    std::atomic<qint64> droppedLines_{0};
};
