#pragma once

#include <QJsonValue>
#include <QUrl>
#include <optional>

#include "metadata/cover_answer_verdict.h"
#include "metadata/http_answer.h"

/// Judges an answer of the operator's cover service: a JSON array of groups of entries
/// [path start, path rest, ?, width, height, height divisor, ...]; the first group whose
/// squarest entry has a path wins.
class CoverServiceAnswer {
public:
    /// The image URL is the origin of `coversUri` + "/" + the path. Throws MetadataException
    /// when the body is not valid in its charset, or an entry's element 0 or 1 is neither text
    /// nor null.
    static CoverAnswerVerdict judge(const HttpAnswer& answer, const QUrl& coversUri);

    /// Element 3, 4 or 5 of an entry as an integer: integers stay, reals are truncated toward
    /// zero, texts are parsed as optionally signed decimal or "0x" hexadecimal. None otherwise,
    /// and for values outside the 64-bit range.
    static std::optional<qint64> readInteger(const QJsonValue& value);
};
