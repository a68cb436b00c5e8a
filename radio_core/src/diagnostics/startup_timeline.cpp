#include "diagnostics/startup_timeline.h"

#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QList>
#include <QString>
#include <mutex>
#include <utility>

namespace {

qint64 bootClockMs() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The process's start on the boot clock; without /proc (not Linux), the first call's moment.
qint64 processStartMs() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // Field 22 (start time in clock ticks since boot) is the 20th after the name.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        bool ok = false;
        const qint64 ticks = fields.value(19).toLongLong(&ok);
        const long hz = sysconf(_SC_CLK_TCK);
        if (ok && hz > 0) {
            return ticks * 1000 / hz;
        }
    }
    return bootClockMs();
}

struct Timeline {
    std::mutex lock;
    const qint64 originMs = processStartMs();
    bool logging = false;
    QList<QLatin1StringView> marked;
    QList<QString> waiting;
};

Timeline& timeline() {
    static Timeline instance;
    return instance;
}

QString line(QLatin1StringView step, qint64 ms) {
    return QStringLiteral("[startup] %1 +%2ms").arg(step).arg(ms);
}

}  // namespace

qint64 StartupTimeline::sinceProcessStartMs() {
    return bootClockMs() - timeline().originMs;
}

void StartupTimeline::mark(QLatin1StringView step) {
    Timeline& t = timeline();
    const qint64 ms = sinceProcessStartMs();
    QString text;
    {
        std::lock_guard guard(t.lock);
        if (t.marked.contains(step)) {
            return;
        }
        t.marked.append(step);
        text = line(step, ms);
        if (!t.logging) {
            t.waiting.append(std::move(text));
            return;
        }
    }
    qInfo().noquote() << text;
}

void StartupTimeline::logFromNowOn() {
    Timeline& t = timeline();
    QList<QString> waiting;
    {
        std::lock_guard guard(t.lock);
        t.logging = true;
        waiting.swap(t.waiting);
    }
    for (const QString& text : std::as_const(waiting)) {
        qInfo().noquote() << text;
    }
}
