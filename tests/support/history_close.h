#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTest>

/// Waits until no history store's database thread is left in the process. A disposed model
/// closes its history store without waiting; the store goes, with its thread, once the close has
/// run. Waiting for that keeps a test from ending with the close half done. Qt gives a thread
/// its objectName as the system thread name, which Linux lists under /proc/self/task.
inline bool historyStoresClosed(int timeoutMs = 10'000) {
    const auto running = [] {
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile name(tasks.filePath(task + QStringLiteral("/comm")));
            if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "history-db") {
                return true;
            }
        }
        return false;
    };
    return QTest::qWaitFor([&] { return !running(); }, timeoutMs);
}
