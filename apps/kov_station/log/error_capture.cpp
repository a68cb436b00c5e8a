#include "log/error_capture.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

#include "diagnostics/error_report.h"
#include "log/app_logger.h"

namespace {

// Read by the handlers below; set once at installation.
AppLogger* g_logger = nullptr;
std::atomic<int> g_signalFd{-1};
std::terminate_handler g_previousTerminate = nullptr;

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (!g_logger) {
        return;
    }
    if (type == QtFatalMsg) {
        // The process aborts as soon as this returns.
        g_logger->logImmediately(message);
        return;
    }
    g_logger->debugPrint(message);
}

void terminateHandler() {
    if (g_logger) {
        const std::exception_ptr error = std::current_exception();
        const ErrorReport report = error ? ErrorReport::fromException(error) : ErrorReport{};
        const QString text = error ? report.text() : QStringLiteral("std::terminate called");
        g_logger->logImmediately(QStringLiteral("[uncaught] ") + text);
        g_logger->logImmediately(error ? report.stackTrace().toString()
                                       : StackTrace::capture().toString());
    }
    // Already reported: the abort that follows must not be logged a second time.
    ::signal(SIGABRT, SIG_DFL);
    if (g_previousTerminate) {
        g_previousTerminate();
    }
    std::abort();
}

void writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written <= 0) {
            return;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

void writeStamp(int fd) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char stamp[48];
    const int length =
        std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02dT%02d:%02d:%02d.%03d] ",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
    if (length > 0) {
        writeAll(fd, stamp, static_cast<size_t>(length));
    }
}

void fatalSignalHandler(int signalNumber) {
    const int fd = g_signalFd.load();
    if (fd >= 0) {
        char line[96];
        const int length = std::snprintf(line, sizeof line, "[uncaught] signal %d (SIG%s)\n",
                                         signalNumber, sigabbrev_np(signalNumber));
        writeStamp(fd);
        if (length > 0) {
            writeAll(fd, line, static_cast<size_t>(length));
        }
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        writeStamp(fd);
        ::backtrace_symbols_fd(frames, count, fd);
    }
    // SA_RESETHAND restored the default action: re-raise to end the process as the signal
    // would have.
    ::raise(signalNumber);
}

}  // namespace

void ErrorCapture::installMessageHandler(AppLogger& logger) {
    g_logger = &logger;
    qInstallMessageHandler(&messageHandler);
}

void ErrorCapture::installTerminateHandler(AppLogger& logger) {
    g_logger = &logger;
    g_previousTerminate = std::set_terminate(&terminateHandler);
    if (g_previousTerminate == &terminateHandler) {
        g_previousTerminate = nullptr;
    }
}

void ErrorCapture::installFatalSignalHandlers(AppLogger& logger) {
    g_signalFd.store(logger.fileDescriptor());
    // backtrace() loads libgcc on first use, which is not safe inside a signal handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    // An alternate stack, so that a stack overflow can still be reported.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = &fatalSignalHandler;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}
