#pragma once

#include <QString>
#include <stdexcept>

#include "diagnostics/stack_trace.h"

/// An error that remembers where it was thrown, so that error reports show the throw site
/// rather than the place that caught it.
class TracedError : public std::runtime_error {
public:
    explicit TracedError(const QString& message);
    explicit TracedError(const std::string& message);

    const StackTrace& stackTrace() const { return trace_; }

private:
    StackTrace trace_;
};
