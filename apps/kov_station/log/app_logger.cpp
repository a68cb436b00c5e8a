#include "log/app_logger.h"

#include <unistd.h>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <ctime>

#include "diagnostics/traced_error.h"

AppLogger::AppLogger(DirectoryProvider supportDirectory, QObject* parent)
    : QObject(parent),
      supportDirectory_(supportDirectory ? std::move(supportDirectory)
                                         : DirectoryProvider(&AppLogger::defaultSupportDirectory)) {
}

AppLogger::~AppLogger() = default;

AppLogger& AppLogger::instance() {
    // Deliberately leaked: the hooks that use it outlive every other object.
    static AppLogger* logger = new AppLogger();
    return *logger;
}

QString AppLogger::defaultSupportDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString AppLogger::formatLine(std::chrono::system_clock::time_point time, const QString& message) {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch());
    const std::time_t seconds =
        static_cast<std::time_t>(floor<std::chrono::seconds>(sinceEpoch).count());
    const auto micros = (sinceEpoch - floor<std::chrono::seconds>(sinceEpoch)).count();
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    const int millis = static_cast<int>(micros / 1000);
    const int extraMicros = static_cast<int>(micros % 1000);
    int length = std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                               local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec, millis);
    if (extraMicros != 0) {
        length += std::snprintf(stamp + length, sizeof stamp - length, "%03d", extraMicros);
    }
    std::snprintf(stamp + length, sizeof stamp - length, "] ");
    return QString::fromLatin1(stamp) + message;
}

QCoro::Task<QString> AppLogger::init() {
    if (logFilePath_) {
        // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
        co_return QString(*logFilePath_);
    }
    const QString support = supportDirectory_();
    if (support.isEmpty()) {
        throw TracedError(QStringLiteral("no application-support directory"));
    }
    const QString directory = QDir(support).filePath(QStringLiteral("logs"));
    if (!QDir().mkpath(directory)) {
        throw TracedError(QStringLiteral("cannot create ") + directory);
    }
    const QString path = QDir(directory).filePath(QStringLiteral("kov_station.log"));
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        throw TracedError(QStringLiteral("cannot open ") + path + QStringLiteral(": ") +
                          file->errorString());
    }
    logFilePath_ = path;
    sink_ = std::move(file);
    log(QStringLiteral("[logger] writing to ") + path);
    co_return path;
}

void AppLogger::log(const QString& message) {
    QByteArray line = formatLine(std::chrono::system_clock::now(), message).toUtf8();
    line.append('\n');
    if (QThread::currentThread() == thread()) {
        enqueue(std::move(line));
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, line = std::move(line)]() mutable { enqueue(std::move(line)); },
        Qt::QueuedConnection);
}

void AppLogger::debugPrint(const std::optional<QString>& message, std::optional<int>) {
    if (message && !message->isEmpty()) {
        log(*message);
    }
}

void AppLogger::enqueue(QByteArray line) {
    if (!sink_) {
        return;
    }
    if (writing_) {
        // Qt said something about our own write; logging it would feed on itself.
        ++droppedLines_;
        return;
    }
    // Eager task: runs now when the lock is free, else queues in call order.
    writeLine(std::move(line));
}

QCoro::Task<> AppLogger::writeLine(QByteArray line) {
    auto guard = co_await lock_.lock();
    if (!writeAndFlush(line)) {
        // Reporting this through the log would fail the same way; drop the line.
        ++droppedLines_;
    }
}

bool AppLogger::writeAndFlush(const QByteArray& line) {
    if (!sink_) {
        return false;
    }
    writing_ = true;
    const bool written = sink_->write(line) == line.size() && sink_->flush();
    writing_ = false;
    return written;
}

void AppLogger::logImmediately(const QString& message) {
    const int fd = fileDescriptor();
    if (fd < 0) {
        return;
    }
    QByteArray line = formatLine(std::chrono::system_clock::now(), message).toUtf8();
    line.append('\n');
    const char* data = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written <= 0) {
            return;
        }
        data += written;
        left -= written;
    }
}
