#include "metadata/body_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <QList>
#include <limits>
#include <memory>
#include <optional>

#include "metadata/metadata_exception.h"
#include "text/remote_text.h"

namespace {

enum class Strictness { Strict, Lenient };

constexpr QByteArrayView utf8ByteOrderMark("\xEF\xBB\xBF");

/// The charset to decode with, as named (case kept), or by default "UTF-8" for JSON and for a
/// body that starts with the UTF-8 byte-order mark, else "ISO-8859-1". None when the charset
/// parameter is not a plain token.
std::optional<QByteArray> charsetFor(const QByteArray& contentType, const QByteArray& body) {
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset") {
            continue;
        }
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            value = value.mid(1, value.size() - 2).trimmed();
        }
        if (value.isEmpty()) {
            break;  // "charset=" names nothing: the type's default applies
        }
        for (const char c : std::as_const(value)) {
            const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') ||
                               QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
            if (!token) {
                return std::nullopt;
            }
        }
        return value;
    }
    if (mediaType == "application/json" || body.startsWith(utf8ByteOrderMark)) {
        return QByteArray("UTF-8");
    }
    return QByteArray("ISO-8859-1");
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

bool isKnownCharset(const QByteArray& charset) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(charset.constData(), &status));
    return U_SUCCESS(status) && converter;
}

/// None when ICU does not know the charset or the bytes are invalid in it (Strict only).
std::optional<QString> convert(const QByteArray& body, const QByteArray& charset,
                               Strictness strictness) {
    if (body.size() > std::numeric_limits<int32_t>::max() / 2) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(charset.constData(), &status));
    if (U_FAILURE(status) || !converter) {
        return std::nullopt;
    }
    if (strictness == Strictness::Strict) {
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &status);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
    }
    const auto length = static_cast<int32_t>(body.size());
    // Preflight for the length, then convert; toUChars resets and flushes the converter.
    const int32_t needed =
        ucnv_toUChars(converter.get(), nullptr, 0, body.constData(), length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    status = U_ZERO_ERROR;
    QString text(needed, Qt::Uninitialized);
    ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(text.data()), needed, body.constData(),
                  length, &status);
    // U_STRING_NOT_TERMINATED_WARNING is expected: the buffer has no room for a terminator.
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

QString decodeBodyText(const QByteArray& body, const QByteArray& contentType) {
    const std::optional<QByteArray> charset = charsetFor(contentType, body);
    if (!charset) {
        throw MetadataException(QStringLiteral("unusable charset in Content-Type: %1")
                                    .arg(logSafe(QString::fromLatin1(contentType))));
    }
    if (charset->compare("ISO-8859-1", Qt::CaseInsensitive) == 0) {
        return QString::fromLatin1(body);
    }
    std::optional<QString> text = convert(body, *charset, Strictness::Strict);
    if (!text) {
        const QString name = QString::fromLatin1(*charset);
        throw MetadataException(isKnownCharset(*charset)
                                    ? QStringLiteral("body is not valid %1").arg(name)
                                    : QStringLiteral("unknown charset %1").arg(name));
    }
    return *std::move(text);
}

QString decodeBodyTextLenient(const QByteArray& body, const QByteArray& contentType) {
    const QByteArray charset = charsetFor(contentType, body).value_or(QByteArray("ISO-8859-1"));
    if (charset.compare("ISO-8859-1", Qt::CaseInsensitive) != 0) {
        if (std::optional<QString> text = convert(body, charset, Strictness::Lenient)) {
            return *std::move(text);
        }
    }
    return QString::fromLatin1(body);
}
