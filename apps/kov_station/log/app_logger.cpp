#include "log/app_logger.h"

#include <unistd.h>
#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "diagnostics/traced_error.h"

namespace {

// Set while this thread writes a line. Qt may report on that write through the message
// handler, which comes back to log() on the same thread, holding the lock.
thread_local bool t_writing = false;

std::atomic<long> g_utcOffset{0};
static_assert(std::atomic<long>::is_always_lock_free);

// Writes "[2026-12-14T09:28:59.123] " (or with microseconds) to `stamp`; returns its length.
int formatStamp(std::chrono::system_clock::time_point time, char (&stamp)[64]) {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch());
    const std::time_t seconds =
        static_cast<std::time_t>(floor<std::chrono::seconds>(sinceEpoch).count());
    const auto micros = (sinceEpoch - floor<std::chrono::seconds>(sinceEpoch)).count();
    std::tm local{};
    localtime_r(&seconds, &local);
    g_utcOffset.store(local.tm_gmtoff, std::memory_order_relaxed);
    const int millis = static_cast<int>(micros / 1000);
    const int extraMicros = static_cast<int>(micros % 1000);
    int length = std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                               local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec, millis);
    if (extraMicros != 0) {
        length += std::snprintf(stamp + length, sizeof stamp - length, "%03d", extraMicros);
    }
    length += std::snprintf(stamp + length, sizeof stamp - length, "] ");
    return length;
}

/// The message as UTF-8, with control characters other than line feed and tab written as
/// \uXXXX: a NUL or a carriage return that slipped past a caller never reaches the file.
QByteArray logText(const QString& message) {
    const auto isControl = [](QChar c) {
        const char16_t unit = c.unicode();
        return (unit < 0x20 && unit != u'\n' && unit != u'\t') || unit == 0x7F;
    };
    if (std::none_of(message.begin(), message.end(), isControl)) {
        return message.toUtf8();
    }
    QString safe;
    safe.reserve(message.size() + 16);
    for (const QChar c : message) {
        if (isControl(c)) {
            safe += QStringLiteral("\\u%1").arg(unsigned(c.unicode()), 4, 16, QLatin1Char('0'));
        } else {
            safe += c;
        }
    }
    return safe.toUtf8();
}

QByteArray stampedLine(const QByteArray& message) {
    char stamp[64];
    const int length = formatStamp(std::chrono::system_clock::now(), stamp);
    QByteArray line;
    line.reserve(length + message.size() + 1);
    line.append(stamp, length).append(message).append('\n');
    return line;
}

}  // namespace

AppLogger::AppLogger(DirectoryProvider supportDirectory, QObject* parent)
    : QObject(parent),
      supportDirectory_(supportDirectory ? std::move(supportDirectory)
                                         : DirectoryProvider(&AppLogger::defaultSupportDirectory)) {
}

AppLogger::~AppLogger() {
    fd_.store(-1, std::memory_order_release);
}

AppLogger& AppLogger::instance() {
    // Deliberately leaked: the hooks that use it outlive every other object.
    static AppLogger* logger = new AppLogger();
    return *logger;
}

QString AppLogger::defaultSupportDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString AppLogger::formatLine(std::chrono::system_clock::time_point time, const QString& message) {
    char stamp[64];
    const int length = formatStamp(time, stamp);
    return QString::fromLatin1(stamp, length) + QString::fromUtf8(logText(message));
}

long AppLogger::utcOffsetSeconds() {
    return g_utcOffset.load(std::memory_order_relaxed);
}

std::optional<QString> AppLogger::logFilePath() const {
    std::lock_guard guard(lock_);
    return logFilePath_;
}

QCoro::Task<QString> AppLogger::init() {
    if (std::optional<QString> path = logFilePath()) {
        co_return *std::move(path);
    }
    // Outside the lock: the provider and the file system may report through Qt's messages,
    // which come back to log().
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
    {
        std::lock_guard guard(lock_);
        if (logFilePath_) {
            // Another init() got there first; keep its file.
            co_return QString(*logFilePath_);
        }
        fd_.store(file->handle(), std::memory_order_release);
        sink_ = std::move(file);
        logFilePath_ = path;
        // In the same hold of the lock, so that no other thread's line comes before it.
        writeLocked(QStringLiteral("[logger] writing to ").append(path).toUtf8());
    }
    co_return path;
}

void AppLogger::log(const QString& message) {
    if (t_writing) {
        // Qt said something about our own write; logging it would feed on itself, and this
        // thread holds the lock already.
        droppedLines_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const QByteArray text = logText(message);
    std::lock_guard guard(lock_);
    if (sink_) {
        writeLocked(text);
    }
}

void AppLogger::writeLocked(const QByteArray& message) {
    // The stamp is taken here, under the lock, so that stamps follow the order of the lines.
    const QByteArray line = stampedLine(message);
    t_writing = true;
    // One write() per line: logImmediately() and the fatal-signal handler write to the same
    // descriptor without the lock, and appends of whole lines do not tear each other.
    const bool written = sink_->write(line) == line.size() && sink_->flush();
    t_writing = false;
    if (!written) {
        // Reporting this through the log would fail the same way; drop the line.
        droppedLines_.fetch_add(1, std::memory_order_relaxed);
    }
}

void AppLogger::debugPrint(const std::optional<QString>& message, std::optional<int>) {
    if (message && !message->isEmpty()) {
        log(*message);
    }
}

void AppLogger::logImmediately(const QString& message) {
    const int fd = fileDescriptor();
    if (fd < 0) {
        return;
    }
    const QByteArray line = stampedLine(logText(message));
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
