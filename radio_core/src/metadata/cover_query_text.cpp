#include "metadata/cover_query_text.h"

#include <QRegularExpression>

#include "metadata/now_playing.h"
#include "text/remote_text.h"

namespace {

// PCRE2 with explicit classes, so that nothing depends on its Unicode options: this is exactly
// isWhiteSpace(), [0-9] is \d, and a look-ahead for an ASCII word character stands for \b
// (only ever needed after a digit). Letters are spelt as ASCII pairs because PCRE2's caseless
// mode would also let the Kelvin sign match "k".
#define KOV_WS                                                                            \
    "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}" \
    "\\x{205F}\\x{3000}\\x{FEFF}]"

const QRegularExpression& stationSuffix() {
    static const QRegularExpression pattern(QStringLiteral(KOV_WS "*-" KOV_WS "*[Kk][Oo][Vv]\\z"));
    return pattern;
}

const QRegularExpression& kovCafeEdition() {
    static const QRegularExpression pattern(QStringLiteral("(?:" KOV_WS "*-" KOV_WS
                                                           "*)?[Kk][Oo][Vv] [Cc][Aa][Ff][Ee]" KOV_WS
                                                           "+[0-9]+(?![A-Za-z0-9_])"));
    return pattern;
}

const QRegularExpression& whiteSpaceRun() {
    static const QRegularExpression pattern(QStringLiteral(KOV_WS "+"));
    return pattern;
}

const QRegularExpression& longWhiteSpaceRun() {
    static const QRegularExpression pattern(QStringLiteral(KOV_WS "{2,}"));
    return pattern;
}

const QRegularExpression& spacedDash() {
    static const QRegularExpression pattern(QStringLiteral(KOV_WS "+-" KOV_WS "+"));
    return pattern;
}

const QRegularExpression& parenthesisedPart() {
    static const QRegularExpression pattern(QStringLiteral(" *\\([^)]*\\) *"));
    return pattern;
}

#undef KOV_WS

/// Every match of `pattern` replaced by `replacement`. PCRE2 refuses text with unpaired
/// surrogates, so it matches a copy where each of them reads U+FFFD (one code unit that none of
/// the patterns treats differently) and the edits are applied to the original.
QString replaceAll(const QString& text, const QRegularExpression& pattern,
                   QStringView replacement) {
    QString subject = text;
    for (qsizetype i = 0; i < subject.size(); ++i) {
        const QChar c = subject[i];
        if (c.isHighSurrogate() && i + 1 < subject.size() && subject[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            subject[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(subject);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).mid(copied, match.capturedStart() - copied);
        result += replacement;
        copied = match.capturedEnd();
    }
    if (copied == 0) {
        return text;
    }
    result += QStringView(text).mid(copied);
    return result;
}

}  // namespace

QString cleanCoverQuery(const QString& text) {
    QString query = text;
    const qsizetype slash = query.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        query[slash] = QLatin1Char(',');
    }
    return trimWhiteSpace(replaceAll(query, parenthesisedPart(), u""));
}

std::optional<QString> stripKovCafeEdition(const QString& text) {
    const QString trimmed = trimWhiteSpace(text);
    QString stripped = replaceAll(trimmed, kovCafeEdition(), u"");
    stripped = replaceAll(stripped, longWhiteSpaceRun(), u" ");
    stripped = replaceAll(stripped, spacedDash(), u" - ");
    stripped = trimWhiteSpace(stripped);
    if (stripped.isEmpty() || stripped == trimmed) {
        return std::nullopt;
    }
    return stripped;
}

QString escapeMusicBrainzQuery(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return escaped;
}

QString shorten(const QString& text) {
    constexpr qsizetype limit = 220;
    const QString collapsed = trimWhiteSpace(replaceAll(text, whiteSpaceRun(), u" "));
    if (collapsed.size() > limit) {
        return collapsed.left(limit) + QLatin1String("...");
    }
    return collapsed;
}

QString coverArtistTerm(const NowPlaying& record) {
    return cleanCoverQuery(record.artist());
}

QString coverBaseTitle(const NowPlaying& record) {
    return cleanCoverQuery(replaceAll(record.title(), stationSuffix(), u""));
}

QStringList coverTitleCandidates(const QString& baseTitle) {
    QStringList candidates{baseTitle};
    if (std::optional<QString> stripped = stripKovCafeEdition(baseTitle)) {
        candidates.append(*std::move(stripped));
    }
    return candidates;
}
