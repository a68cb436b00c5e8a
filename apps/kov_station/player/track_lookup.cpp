/*
 * Builds a track's clipboard text and search link from trimmed artist and title, quoting for
 * Lucene before percent-encoding for the URL.
 */
#include "player/track_lookup.h"

#include <QUrlQuery>

#include "text/remote_text.h"

namespace TrackLookup {

QString copiedText(const QString& artist, const QString& title) {
    const QString a = trimWhiteSpace(artist);
    const QString t = trimWhiteSpace(title);
    if (a.isEmpty()) {
        return t;
    }
    return a + u" \u2013 " + t;
}

QString luceneQuoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    // A single pass over the input, so an added backslash is not escaped again: Say "Hi" becomes
    // "Say \"Hi\"" with its outer quotes.
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"') {
            out += u'\\';
        }
        out += c;
    }
    out += u'"';
    return out;
}

QUrl musicBrainzSearchUrl(const QString& artist, const QString& title) {
    QString query = QStringLiteral("recording:") + luceneQuoted(trimWhiteSpace(title));
    const QString a = trimWhiteSpace(artist);
    if (!a.isEmpty()) {
        query += QStringLiteral(" AND artist:") + luceneQuoted(a);
    }
    QUrlQuery items;
    // Every character but the unreserved ones is encoded, so '+', '&' or '#' in a title
    // cannot split or end the query.
    items.addQueryItem(QStringLiteral("query"),
                       QString::fromLatin1(QUrl::toPercentEncoding(query)));
    items.addQueryItem(QStringLiteral("type"), QStringLiteral("recording"));
    QUrl url(QString::fromLatin1(musicBrainzSite));
    url.setPath(QStringLiteral("/search"));
    // StrictMode takes the query as already encoded, so a plus sign in a title, by now %2B, stays
    // that way and is not read as a space.
    url.setQuery(items.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

}  // namespace TrackLookup
