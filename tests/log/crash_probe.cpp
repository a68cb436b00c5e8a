// Dies (or exits) in the way named by argv[1] after setting up the log in argv[2].
#include <pthread.h>
#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async/start_detached.h"
#include "log/app_logger.h"
#include "log/error_capture.h"

namespace {

constexpr int kThreads = 4;
constexpr int kLinesPerThread = 500;

// "[probe] thread <t> line <i>", the form the test reads back.
void logFromThreads(AppLogger& logger) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLinesPerThread; ++i) {
                logger.log(QStringLiteral("[probe] thread %1 line %2").arg(t).arg(i));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Threads log without end; thread 0 gets SIGSEGV. It logs without a pause and the others
// pause between lines, so that it is most often inside a write, holding the logger's lock,
// when the signal comes. Its lines are longer, so that a torn one would show.
[[noreturn]] void signalWhileLogging(AppLogger& logger) {
    std::atomic<int> logged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, &logged, t] {
            const QString padding =
                t == 0 ? QStringLiteral(" ") + QString(200, QLatin1Char('x')) : QString();
            for (int i = 0;; ++i) {
                logger.log(QStringLiteral("[probe] thread %1 line %2").arg(t).arg(i) + padding);
                logged.fetch_add(1);
                if (t != 0) {
                    // Leave the lock to thread 0 most of the time.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
    }
    while (logged.load() < 2000) {
        std::this_thread::yield();
    }
    ::pthread_kill(threads.front().native_handle(), SIGSEGV);
    for (;;) {
        std::this_thread::yield();
    }
}

[[noreturn]] void dieBy(const QString& mode, AppLogger& logger) {
    if (mode == QLatin1String("segv")) {
        std::raise(SIGSEGV);
    } else if (mode == QLatin1String("abort")) {
        std::abort();
    } else if (mode == QLatin1String("threads-abort")) {
        logFromThreads(logger);
        logger.log(QStringLiteral("[probe] main line 0"));
        std::abort();
    } else if (mode == QLatin1String("signal-in-log")) {
        signalWhileLogging(logger);
    }
    throw std::runtime_error("probe failure");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        return 1;
    }
    const QString directory = QString::fromLocal8Bit(argv[2]);
    AppLogger logger([directory] { return directory; });
    auto init = [&]() -> QCoro::Task<> { co_await logger.init(); };
    startDetached(init());
    ErrorCapture::installMessageHandler(logger);
    ErrorCapture::installTerminateHandler(logger);
    ErrorCapture::installFatalSignalHandlers(logger);
    const QString mode = QString::fromLocal8Bit(argv[1]);
    if (mode == QLatin1String("threads-exit")) {
        // The way the program quits: the loop ends on its next turn and main() returns, while
        // other threads still log on their way down.
        QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
        const int code = app.exec();
        logFromThreads(logger);
        logger.log(QStringLiteral("[probe] main line 0"));
        return code;
    }
    dieBy(mode, logger);
}
