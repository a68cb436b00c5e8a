/*
 * Picks a cover image from the JSON of a cover service. judge takes the payload from
 * readCoverPayload, walks the groups in order and keeps in each the entry whose height-to-divisor
 * ratio is nearest 1; the first group whose choice has a path ends the search. readInteger and
 * parseInteger bring numbers and texts to one 64-bit form, and imageUrlFor ties a path to the
 * service's origin. Unusable entries are skipped, but a path element of the wrong type throws and
 * ends the whole judgement.
 */
#include "metadata/cover_service_answer.h"

#include <QJsonArray>
#include <cmath>
#include <limits>

#include "metadata/cover_payload.h"
#include "metadata/json_text.h"
#include "metadata/metadata_exception.h"
#include "text/remote_text.h"

namespace {

// The starting values lose to every usable entry, since a ratio of 64-bit integers with a non-zero
// divisor is finite and so below infinity.
struct Choice {
    qint64 width = -1;
    double ratio = std::numeric_limits<double>::infinity();
    QString path;
    QUrl url;
};

// Null gives none, which makes judge skip the entry; any other kind that is not text throws.
std::optional<QString> readText(const QJsonArray& entry, int index) {
    const QJsonValue value = entry.at(index);
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        throw MetadataException(QStringLiteral("cover service entry element %1 is not text (%2)")
                                    .arg(QString::number(index), jsonKindName(value)));
    }
    return value.toString();
}

// Builds an unsigned magnitude and applies the sign last. The sign stands before the prefix, so
// "-0x1F" gives -31. Nothing after the sign, or a foreign character, gives none.
std::optional<qint64> parseInteger(QStringView text) {
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    int base = 10;
    // A bare "0x" is too short for this, stays decimal and fails at the "x".
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // Magnitudes up to 2^63 fit once the sign is applied (only when negative).
    const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    quint64 magnitude = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        int digit = -1;
        if (unit >= u'0' && unit <= u'9') {
            digit = unit - u'0';
        } else if (base == 16 && unit >= u'a' && unit <= u'f') {
            digit = unit - u'a' + 10;
        } else if (base == 16 && unit >= u'A' && unit <= u'F') {
            digit = unit - u'A' + 10;
        }
        // Tested before multiplying, so magnitude cannot overflow. At 922337203685477580 a
        // positive decimal still takes the digit 7, as (limit - 7) / 10 is that very number, but
        // not 8, where the quotient is one less.
        if (digit < 0 || magnitude > (limit - quint64(digit)) / quint64(base)) {
            return std::nullopt;
        }
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    if (negative) {
        // 2^63 has no positive qint64 to negate, so the minimum is returned directly.
        return magnitude == (quint64(1) << 63) ? std::numeric_limits<qint64>::min()
                                               : -qint64(magnitude);
    }
    return qint64(magnitude);
}

/// The image URL for `path`, or none when it would not stay on the cover service's origin.
std::optional<QUrl> imageUrlFor(const QUrl& origin, const QString& path) {
    // Joined as text and parsed as a whole, so a "?" in the path starts a query; the parts that
    // came out are then compared with the origin's.
    const QUrl url(origin.toString(QUrl::FullyEncoded) + QLatin1Char('/') + path);
    if (!url.isValid() || url.scheme() != origin.scheme() || url.host() != origin.host() ||
        url.port() != origin.port() || !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

}  // namespace

std::optional<qint64> CoverServiceAnswer::readInteger(const QJsonValue& value) {
    if (value.isString()) {
        return parseInteger(trimWhiteSpace(value.toString()));
    }
    if (!value.isDouble()) {
        return std::nullopt;
    }
    // A number stored as an integer arrives as LongLong and stays exact; above 2^53 a double could
    // round it.
    const QVariant exact = value.toVariant();
    if (exact.typeId() == QMetaType::LongLong) {
        return exact.toLongLong();
    }
    const double truncated = std::trunc(value.toDouble());
    constexpr double twoTo63 = 9223372036854775808.0;
    // The upper bound is exclusive because 2^63 does not fit, while -2^63 does. The check must
    // precede the cast, which is undefined outside the range.
    if (!std::isfinite(truncated) || truncated >= twoTo63 || truncated < -twoTo63) {
        return std::nullopt;
    }
    return static_cast<qint64>(truncated);
}

CoverAnswerVerdict CoverServiceAnswer::judge(const HttpAnswer& answer, const QUrl& coversUri) {
    std::variant<QJsonValue, QString> payload = readCoverPayload(answer);
    if (const QString* detail = std::get_if<QString>(&payload)) {
        return {std::nullopt, *detail};
    }
    const QJsonValue& json = std::get<QJsonValue>(payload);
    if (!json.isArray()) {
        return {std::nullopt,
                QStringLiteral("unexpected payload (") + jsonKindName(json) + QStringLiteral(")")};
    }
    const QJsonArray groups = json.toArray();
    if (groups.isEmpty()) {
        return {std::nullopt, QStringLiteral("empty payload")};
    }
    // Leaves scheme, host and port without a trailing slash, which imageUrlFor adds itself.
    const QUrl origin = coversUri.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath |
                                           QUrl::RemoveQuery | QUrl::RemoveFragment);
    for (qsizetype index = 0; index < groups.size(); ++index) {
        // A group that is not an array becomes an empty one here and yields no choice.
        const QJsonArray group = groups.at(index).toArray();
        std::optional<Choice> choice;
        Choice best;
        for (const QJsonValue& entryValue : group) {
            const QJsonArray entry = entryValue.toArray();
            if (!entryValue.isArray() || entry.size() < 6) {
                continue;
            }
            const std::optional<QString> start = readText(entry, 0);
            const std::optional<QString> rest = readText(entry, 1);
            const std::optional<qint64> width = readInteger(entry.at(3));
            const std::optional<qint64> height = readInteger(entry.at(4));
            const std::optional<qint64> divisor = readInteger(entry.at(5));
            if (!start || !rest || !width || !height || !divisor || *divisor == 0) {
                continue;
            }
            // Distance from square: height 300 with divisor 300 gives 0, height 150 gives 0.5.
            const double ratio = std::abs(double(*height) / double(*divisor) - 1.0);
            const QString path = *start + *rest;
            std::optional<QUrl> url;
            // An entry without a path still competes. If it wins, the whole group is passed over,
            // even when a less square entry has an image.
            if (!path.isEmpty()) {
                // A path that would move the request to another host is no candidate at all.
                url = imageUrlFor(origin, path);
                if (!url) {
                    continue;
                }
            }
            // Equal ratios go to the wider entry; if the widths match too, the earlier one stays.
            if (ratio < best.ratio || (ratio == best.ratio && *width > best.width)) {
                best = Choice{*width, ratio, path, url.value_or(QUrl())};
                choice = best;
            }
        }
        if (choice && !choice->path.isEmpty()) {
            const QString detail = QStringLiteral("selected group=%1 width=%2 ratio=%3 ")
                                       .arg(index)
                                       .arg(choice->width)
                                       .arg(choice->ratio, 0, 'f', 3) +
                                   choice->url.toString(QUrl::FullyEncoded);
            return {CoverArt{choice->url}, detail};
        }
    }
    return {std::nullopt,
            QStringLiteral("no valid cover candidates from %1 groups").arg(groups.size())};
}
