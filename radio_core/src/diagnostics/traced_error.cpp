#include "diagnostics/traced_error.h"

TracedError::TracedError(const QString& message)
    : std::runtime_error(message.toStdString()), trace_(StackTrace::capture(1)) {}

TracedError::TracedError(const std::string& message)
    : std::runtime_error(message), trace_(StackTrace::capture(1)) {}
