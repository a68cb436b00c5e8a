/*
 * Turns an HTTP answer into parsed JSON or into the text of a log detail, checking status, size,
 * emptiness and syntax in that order, so the first failed check decides the text. A refused body
 * is decoded leniently, a complete one strictly.
 */
#include "metadata/cover_payload.h"

#include <optional>

#include "metadata/body_text.h"
#include "metadata/cover_query_text.h"
#include "metadata/json_text.h"
#include "text/remote_text.h"

namespace {

QString nonJsonDetail(const QString& body, const QString& error) {
    return QStringLiteral("non-json payload: ") + logSafe(shorten(body)) +
           QStringLiteral(" | parseError=") + logSafe(error);
}

}  // namespace

std::variant<QJsonValue, QString> readCoverPayload(const HttpAnswer& answer) {
    if (answer.status != 200) {
        return QStringLiteral("http %1").arg(answer.status);
    }
    // Must come before the strict decoding: a body cut off inside a multi-byte character would
    // make decodeBodyText throw instead of giving a log detail.
    if (answer.bodyTooLarge) {
        // Enough of the start to recognise what the server sent.
        const QString start = decodeBodyTextLenient(answer.body.left(1024), answer.contentType);
        return nonJsonDetail(
            trimWhiteSpace(start),
            QStringLiteral("body larger than %1 bytes refused").arg(HttpAnswer::maxBodyBytes));
    }
    const QString body = trimWhiteSpace(decodeBodyText(answer.body, answer.contentType));
    if (body.isEmpty()) {
        return QStringLiteral("empty payload");
    }
    QString error;
    std::optional<QJsonValue> json = parseJsonText(body, error);
    if (!json) {
        return nonJsonDetail(body, error);
    }
    return *std::move(json);
}
