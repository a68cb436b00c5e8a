#pragma once

#include <QJsonValue>
#include <QString>
#include <optional>

/// Parses one JSON value of any kind, scalars included; a leading byte-order mark is skipped.
/// On a syntax error yields none and sets `error` to a one-line description.
std::optional<QJsonValue> parseJsonText(const QString& text, QString& error);

/// "object", "array", "string", "number", "boolean" or "null".
QString jsonKindName(const QJsonValue& value);
