#include "metadata/metadata_exception.h"

MetadataException::MetadataException(const QString& message)
    : TracedError(QStringLiteral("MetadataException: ") + message), message_(message) {}
