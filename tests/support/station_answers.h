#pragma once
// Answers of a loopback station for model tests: the now-playing record and the cover
// services, as the real services give them.
#include <QChar>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTest>
#include <optional>

#include "test_http_server.h"

namespace QTest {
template <>
inline char* toString(const std::optional<QString>& value) {
    return value ? QTest::toString(*value) : qstrdup("nullopt");
}
template <>
inline char* toString(const std::optional<QUrl>& value) {
    return value ? QTest::toString(*value) : qstrdup("nullopt");
}
}  // namespace QTest

namespace station {

inline TestHttpServer::Route json(const QByteArray& body) {
    return TestHttpServer::Route::fixed(body).withHeader("Content-Type", "application/json");
}

/// A now-playing answer for one track.
inline QByteArray rds(const QString& title, const QString& artist, const QString& reportedAt = {}) {
    QJsonObject object{{QStringLiteral("title"), title}, {QStringLiteral("author"), artist}};
    if (!reportedAt.isEmpty()) {
        object.insert(QStringLiteral("date_time"), reportedAt);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

/// A music-database answer with one release (ids are hex digits and dashes), whose front
/// cover is the lookup's result.
inline QByteArray release(const QString& id, const QString& title) {
    const QJsonObject entry{{QStringLiteral("id"), id}, {QStringLiteral("title"), title}};
    return QJsonDocument(QJsonObject{{QStringLiteral("releases"), QJsonArray{entry}}})
        .toJson(QJsonDocument::Compact);
}

inline const QByteArray noReleases = R"({"releases":[]})";
inline const QByteArray noCovers = "[]";
/// Nothing on air: no track, so start-up looks nothing up.
inline const QByteArray silence = "{}";

inline QString key(const QString& artist, const QString& title) {
    return artist + QChar(u'\0') + title;
}

}  // namespace station
