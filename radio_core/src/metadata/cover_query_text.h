#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class NowPlaying;

// Search terms for the cover lookup. Patterns follow ECMAScript semantics on UTF-16 code units:
// white space is isWhiteSpace(), digits and word characters are ASCII only, and letter case is
// ignored for ASCII letters only.

/// First "/" becomes ","; every parenthesised part goes with the spaces around it; trimmed.
QString cleanCoverQuery(const QString& text);

/// The title without a "KOV Cafe <number>" edition (and a dash before it), spaces tidied.
/// None when that leaves nothing or changes nothing.
std::optional<QString> stripKovCafeEdition(const QString& text);

/// Backslashes doubled, then double quotes escaped with a backslash.
QString escapeMusicBrainzQuery(const QString& text);

/// White-space runs made one space, trimmed, and cut to 220 UTF-16 code units plus "...".
QString shorten(const QString& text);

/// cleanCoverQuery of the record's artist.
QString coverArtistTerm(const NowPlaying& record);

/// cleanCoverQuery of the record's title after its " - KOV" station suffix is removed.
QString coverBaseTitle(const NowPlaying& record);

/// The base title, then its stripKovCafeEdition form when there is one.
QStringList coverTitleCandidates(const QString& baseTitle);
