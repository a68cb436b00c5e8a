#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

/// Collects Qt debug output while alive, in place of the console.
class MessageCapture {
public:
    MessageCapture() {
        current() = this;
        previous_ = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList lines() const {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    /// The lines that start with `prefix`, in order.
    QStringList startingWith(const QString& prefix) const {
        QStringList found;
        for (const QString& line : lines()) {
            if (line.startsWith(prefix)) {
                found << line;
            }
        }
        return found;
    }
    /// Forgets the lines and gives their memory back (a cleared list keeps its capacity, which
    /// a test measuring the heap would count).
    void clear() {
        QMutexLocker lock(&mutex_);
        lines_ = QStringList();
    }

private:
    static MessageCapture*& current() {
        static MessageCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (MessageCapture* capture = current()) {
            QMutexLocker lock(&capture->mutex_);
            capture->lines_.append(message);
        }
    }

    mutable QMutex mutex_;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};
