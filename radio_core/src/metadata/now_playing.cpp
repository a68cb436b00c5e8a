#include "metadata/now_playing.h"

#include <QJsonArray>
#include <QLatin1StringView>
#include <vector>

#include "metadata/json_text.h"
#include "metadata/metadata_exception.h"
#include "text/remote_text.h"

namespace {

constexpr QLatin1StringView needle("radio kov");

bool containsNeedle(const QString& text) {
    return text.toLower().contains(needle);
}

QString readText(const QJsonObject& json, QLatin1StringView key) {
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull()) {
        return QString();
    }
    if (!value.isString()) {
        throw MetadataException(QStringLiteral("now-playing field \"%1\" is not text (%2)")
                                    .arg(key, jsonKindName(value)));
    }
    return trimWhiteSpace(value.toString());
}

}  // namespace

NowPlaying::NowPlaying(QString title, QString artist, QString reportedAt, QJsonObject raw)
    : title_(std::move(title)),
      artist_(std::move(artist)),
      reportedAt_(std::move(reportedAt)),
      raw_(std::move(raw)) {}

NowPlaying NowPlaying::fromJson(const QJsonObject& json) {
    QString title = readText(json, QLatin1StringView("title"));
    QString artist = readText(json, QLatin1StringView("author"));
    QString reportedAt = readText(json, QLatin1StringView("date_time"));
    return NowPlaying(std::move(title), std::move(artist), std::move(reportedAt), json);
}

bool NowPlaying::isStationMeta() const {
    return containsNeedle(title_) || containsNeedle(artist_) ||
           rawValueContainsNeedle(QJsonValue(raw_));
}

bool NowPlaying::hasTrack() const {
    return !title_.isEmpty() && !artist_.isEmpty() && !isStationMeta();
}

bool NowPlaying::rawValueContainsNeedle(const QJsonValue& value) {
    // An explicit stack instead of recursion: depth is the sender's choice.
    std::vector<QJsonValue> pending{value};
    while (!pending.empty()) {
        const QJsonValue current = std::move(pending.back());
        pending.pop_back();
        if (current.isString()) {
            if (containsNeedle(current.toString())) {
                return true;
            }
        } else if (current.isObject()) {
            const QJsonObject object = current.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                pending.push_back(it.value());
            }
        } else if (current.isArray()) {
            const QJsonArray array = current.toArray();
            for (const QJsonValue& element : array) {
                pending.push_back(element);
            }
        }
    }
    return false;
}
