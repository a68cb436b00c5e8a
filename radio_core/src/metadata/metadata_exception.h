#pragma once

#include <QString>

#include "diagnostics/traced_error.h"

/// The metadata client's error. what() is the text form "MetadataException: <message>".
class MetadataException : public TracedError {
public:
    explicit MetadataException(const QString& message);

    const QString& message() const { return message_; }

private:
    QString message_;
};
