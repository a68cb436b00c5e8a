#pragma once

#include <QString>
#include <QUrl>

/// What "copy" and "look up" make of a track: the clipboard text and the web search.
namespace TrackLookup {

/// The site the search opens. Not StationConfig::musicBrainz: that is the server the cover
/// lookups ask (the loopback simulator in tests and scripts/run), which has no search pages.
inline constexpr const char* musicBrainzSite = "https://musicbrainz.org";

/// "Artist – Title" (an en dash between), or the title alone when there is no artist. Both are
/// trimmed.
QString copiedText(const QString& artist, const QString& title);

/// `text` as a quoted Lucene phrase: backslashes and double quotes escaped, quotes around.
QString luceneQuoted(const QString& text);

/// The site's recording search: query=recording:"title" AND artist:"artist" (without the artist
/// part when there is none), type=recording, fully percent-encoded.
QUrl musicBrainzSearchUrl(const QString& artist, const QString& title);

}  // namespace TrackLookup
