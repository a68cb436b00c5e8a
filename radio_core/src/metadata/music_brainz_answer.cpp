#include "metadata/music_brainz_answer.h"

#include <QJsonArray>
#include <QJsonObject>

#include "metadata/cover_payload.h"
#include "metadata/json_text.h"
#include "metadata/metadata_exception.h"
#include "text/remote_text.h"

namespace {

/// Text or null (none); anything else fails the lookup.
std::optional<QString> optionalText(const QJsonObject& release, const QString& key) {
    const QJsonValue value = release.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        throw MetadataException(QStringLiteral("MusicBrainz release ") + key +
                                QStringLiteral(" is not text (") + jsonKindName(value) +
                                QStringLiteral(")"));
    }
    return value.toString();
}

}  // namespace

bool MusicBrainzAnswer::isUsableId(const QString& id) {
    if (id.isEmpty()) {
        return false;
    }
    for (const QChar c : id) {
        const char16_t unit = c.unicode();
        const bool usable = (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') ||
                            (unit >= u'A' && unit <= u'F') || unit == u'-';
        if (!usable) {
            return false;
        }
    }
    return true;
}

CoverAnswerVerdict MusicBrainzAnswer::judge(const HttpAnswer& answer, const QUrl& coverArtArchive,
                                            const QString& titleCandidate) {
    std::variant<QJsonValue, QString> payload = readCoverPayload(answer);
    if (const QString* detail = std::get_if<QString>(&payload)) {
        return {std::nullopt, *detail};
    }
    const QJsonValue& json = std::get<QJsonValue>(payload);
    if (!json.isObject()) {
        return {std::nullopt,
                QStringLiteral("unexpected payload (") + jsonKindName(json) + QStringLiteral(")")};
    }
    const QJsonValue releasesValue = json.toObject().value(QLatin1String("releases"));
    const QJsonArray releases = releasesValue.toArray();
    if (!releasesValue.isArray() || releases.isEmpty()) {
        return {std::nullopt, QStringLiteral("no releases found")};
    }
    for (const QJsonValue& element : releases) {
        if (!element.isObject()) {
            continue;
        }
        const QJsonObject release = element.toObject();
        const std::optional<QString> id = optionalText(release, QStringLiteral("id"));
        // An id that is not a MusicBrainz identifier could steer the image URL's path.
        if (!id || !isUsableId(*id)) {
            continue;
        }
        const QString title =
            optionalText(release, QStringLiteral("title")).value_or(titleCandidate);
        QUrl imageUrl =
            coverArtArchive.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
        imageUrl.setPath(QStringLiteral("/release/") + *id + QStringLiteral("/front-500"));
        const QString detail = QStringLiteral("selected release=\"") + logSafe(title) +
                               QStringLiteral("\" mbid=") + *id + QLatin1Char(' ') +
                               imageUrl.toString(QUrl::FullyEncoded);
        return {CoverArt{imageUrl}, detail};
    }
    return {std::nullopt,
            QStringLiteral("no usable release ids in %1 releases").arg(releases.size())};
}
