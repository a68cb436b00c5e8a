#pragma once

#include <QString>

class NowPlaying;

/// Artist, U+0000, title, exactly as reported: what the store, the likes and the model keep.
QString reportedTrackKey(const NowPlaying& nowPlaying);

/// Artist and title each trimmed (trimWhiteSpace, as the record's fields) and lower-cased,
/// joined by U+0000. Only decides whether a report continues the play recorded last.
QString normalizedTrackKey(const NowPlaying& nowPlaying);

/// A kept reported key, each part between U+0000 trimmed and lower-cased the same way.
QString normalizedTrackKey(const QString& trackKey);
