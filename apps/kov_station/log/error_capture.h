#pragma once

class AppLogger;

/// Routes every kind of diagnostic output and every uncaught failure into the log.
class ErrorCapture {
public:
    /// qDebug/qInfo/qWarning/qCritical/qFatal become AppLogger::debugPrint.
    static void installMessageHandler(AppLogger& logger);

    /// std::terminate (an exception nobody caught) logs "[uncaught] " + text and the stack
    /// trace, then lets the process end.
    static void installTerminateHandler(AppLogger& logger);

    /// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT log "[uncaught] signal ..." and the stack
    /// trace straight to the log file, then end the process with the same signal.
    static void installFatalSignalHandlers(AppLogger& logger);
};
