#include "log/error_capture.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QtGlobal>
#include <algorithm>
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
// Non-blocking pipe the fatal-signal handler formats the stack trace into; -1 when none.
std::atomic<int> g_tracePipe[2] = {-1, -1};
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

// Days since 1970-01-01 as a civil date (proleptic Gregorian).
void civilFromDays(long long days, int& year, int& month, int& day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

// Writes "[2026-12-14T09:28:59.123] " to `buffer`; returns its length. Not localtime_r: it
// takes a lock that the interrupted thread may hold (AppLogger stamps every line with it).
size_t formatStamp(char* buffer, size_t size) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long local = static_cast<long long>(now.tv_sec) + AppLogger::utcOffsetSeconds();
    const long long days = (local >= 0 ? local : local - 86399) / 86400;
    const long long second = local - days * 86400;
    int year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, year, month, day);
    const int length =
        std::snprintf(buffer, size, "[%04d-%02d-%02dT%02d:%02d:%02d.%03d] ", year, month, day,
                      static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                      static_cast<int>(second % 60), static_cast<int>(now.tv_nsec / 1000000));
    return length > 0 ? std::min(static_cast<size_t>(length), size - 1) : 0;
}

void fatalSignalHandler(int signalNumber) {
    const int fd = g_signalFd.load();
    if (fd >= 0) {
        // Other threads may go on logging meanwhile: each line goes out in one write(), so
        // that theirs cannot land inside it.
        char text[8 * 1024];
        size_t length = formatStamp(text, sizeof text);
        const int written =
            std::snprintf(text + length, sizeof text - length, "[uncaught] signal %d (SIG%s)\n",
                          signalNumber, sigabbrev_np(signalNumber));
        if (written > 0) {
            writeAll(fd, text, std::min(length + static_cast<size_t>(written), sizeof text - 1));
        }
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        const int pipeRead = g_tracePipe[0].load();
        const int pipeWrite = g_tracePipe[1].load();
        length = formatStamp(text, sizeof text);
        if (pipeRead < 0) {
            writeAll(fd, text, length);
            ::backtrace_symbols_fd(frames, count, fd);
        } else {
            // The trace is collected in the pipe, then written after the stamp in one piece.
            ::backtrace_symbols_fd(frames, count, pipeWrite);
            for (;;) {
                const ssize_t got = ::read(pipeRead, text + length, sizeof text - length);
                if (got <= 0) {
                    break;
                }
                length += static_cast<size_t>(got);
                if (length == sizeof text) {
                    writeAll(fd, text, length);
                    length = 0;
                }
            }
            writeAll(fd, text, length);
        }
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
    int tracePipe[2];
    if (g_tracePipe[0].load() < 0 && ::pipe2(tracePipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_tracePipe[1].store(tracePipe[1]);
        g_tracePipe[0].store(tracePipe[0]);
    }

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
