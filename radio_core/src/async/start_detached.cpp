#include "async/start_detached.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>
#include <QTimer>
#include <atomic>

#include "diagnostics/error_report.h"

namespace {

std::atomic<int> exitWorkRunning{0};

QCoro::Task<> guarded(QCoro::Task<> task) {
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ErrorReport::fromException(failure).log(QStringLiteral("[zone-error] "));
    }
}

QCoro::Task<> counted(QCoro::Task<> task) {
    // Counted before the first suspension: the task starts eagerly, within this call.
    ++exitWorkRunning;
    co_await guarded(std::move(task));
    --exitWorkRunning;
}

}  // namespace

void startDetached(QCoro::Task<> task) {
    // Tasks start eagerly and free themselves when done, so dropping the handle is safe.
    guarded(std::move(task));
}

void startExitWork(QCoro::Task<> task) {
    counted(std::move(task));
}

bool waitForExitWork(std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    if (exitWorkRunning > 0) {
        // The work resumes through queued calls, so the loop must run; a short tick checks.
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(std::chrono::milliseconds(5));
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (exitWorkRunning == 0 || deadline.hasExpired()) {
                loop.quit();
            }
        });
        tick.start();
        loop.exec();
    }
    const int left = exitWorkRunning;
    if (left > 0) {
        qWarning().noquote() << QStringLiteral("[exit] %1 task(s) still running after %2 ms")
                                    .arg(left)
                                    .arg(limit.count());
    }
    return left == 0;
}
