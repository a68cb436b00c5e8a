#include "metadata/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>

std::optional<QJsonValue> parseJsonText(const QString& text, QString& error) {
    // QJsonDocument takes only objects and arrays at the top; a one-element array carries any
    // value. "[" + text + "]" holds exactly one element only when the text is one value.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped += '[';
    // A byte-order mark is no JSON, but senders put one before their answer.
    wrapped +=
        (text.startsWith(QChar(0xFEFF)) ? QStringView(text).mid(1) : QStringView(text)).toUtf8();
    wrapped += ']';
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("%1 at offset %2")
                    .arg(parseError.errorString())
                    .arg(std::max(0, parseError.offset - 1));
        return std::nullopt;
    }
    const QJsonArray array = document.array();
    if (array.size() != 1) {
        error = array.isEmpty() ? QStringLiteral("no value")
                                : QStringLiteral("garbage after the value");
        return std::nullopt;
    }
    return array.first();
}

QString jsonKindName(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Object:
            return QStringLiteral("object");
        case QJsonValue::Array:
            return QStringLiteral("array");
        case QJsonValue::String:
            return QStringLiteral("string");
        case QJsonValue::Double:
            return QStringLiteral("number");
        case QJsonValue::Bool:
            return QStringLiteral("boolean");
        case QJsonValue::Null:
            return QStringLiteral("null");
        case QJsonValue::Undefined:
            break;
    }
    return QStringLiteral("undefined");
}
