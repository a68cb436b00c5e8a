#pragma once

#include <qcoro/qcorotask.h>
#include <QFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "async/async_mutex.h"

/// The one sink for diagnostic text: time-stamped lines appended to
/// <app-support>/logs/kov_station.log, each flushed before the next is written.
/// Nothing is written to the console. Lines logged before init() are dropped.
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
    /// made.
    QCoro::Task<QString> init();

    /// Appends "[" + local time + "] " + message. Never waits for the file; callable from any
    /// thread (lines from other threads are written on this object's thread).
    void log(const QString& message);

    /// The form of Qt's debug output: empty or missing messages write nothing.
    void debugPrint(const std::optional<QString>& message, std::optional<int> wrapWidth = {});

    /// For a process that is about to die: writes at once from the calling thread, without
    /// the lock and without the event loop.
    void logImmediately(const QString& message);

    std::optional<QString> logFilePath() const { return logFilePath_; }

    /// File descriptor of the open log, or -1; used by the fatal-signal handler.
    int fileDescriptor() const { return sink_ ? sink_->handle() : -1; }

    /// Lines that could not be written (a failing disk); they are dropped, never retried.
    qint64 droppedLineCount() const { return droppedLines_; }

    /// "[2026-12-14T09:28:59.123] message", with three more digits when the microseconds
    /// are not zero.
    static QString formatLine(std::chrono::system_clock::time_point time, const QString& message);

    static QString defaultSupportDirectory();

private:
    void enqueue(QByteArray line);
    QCoro::Task<> writeLine(QByteArray line);
    bool writeAndFlush(const QByteArray& line);

    DirectoryProvider supportDirectory_;
    AsyncMutex lock_;
    std::unique_ptr<QFile> sink_;
    std::optional<QString> logFilePath_;
    qint64 droppedLines_ = 0;
    bool writing_ = false;
};
