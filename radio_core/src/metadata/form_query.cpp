/*
 * Builds a URL's query from name and value pairs, encoding byte by byte, so "é" becomes two
 * escapes, %C3%A9.
 */
#include "metadata/form_query.h"

namespace {

void appendEncoded(QByteArray& out, const QString& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char byte : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
}

}  // namespace

QUrl withFormQuery(QUrl base, const FormParameters& parameters) {
    QByteArray query;
    for (const auto& [name, value] : parameters) {
        // Even a pair of empty texts leaves "=", so this is true only before the first pair.
        if (!query.isEmpty()) {
            query += '&';
        }
        appendEncoded(query, name);
        query += '=';
        appendEncoded(query, value);
    }
    // The text is already encoded; QUrl::DecodedMode would encode its percent signs again.
    base.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return base;
}
