#pragma once

#include <QByteArray>
#include <QString>

/// Decodes an HTTP body by the charset of its Content-Type: a named charset decides (any that
/// ICU knows); "application/json" without one is UTF-8, and so is a body that starts with the
/// UTF-8 byte-order mark; no Content-Type, or another type without a charset, is ISO-8859-1. Throws
/// MetadataException for bytes that are invalid in the charset and for a charset nobody knows.
QString decodeBodyText(const QByteArray& body, const QByteArray& contentType);

/// The same choice of charset, but invalid bytes become U+FFFD and an unknown charset falls
/// back to ISO-8859-1. Only for showing part of a body in the log.
QString decodeBodyTextLenient(const QByteArray& body, const QByteArray& contentType);
