#pragma once

#include <QString>
#include <exception>

#include "diagnostics/stack_trace.h"

/// Text and stack trace of a caught error. The trace is the throw site's for TracedError and
/// the reporter's own otherwise.
class ErrorReport {
public:
    static ErrorReport fromException(std::exception_ptr error);

    const QString& text() const { return text_; }
    const StackTrace& stackTrace() const { return trace_; }

    /// Writes "<prefix><text>" (text with control characters escaped), then the stack trace as a
    /// line of its own, to the debug output.
    void log(const QString& prefix) const;

private:
    QString text_;
    StackTrace trace_;
};
