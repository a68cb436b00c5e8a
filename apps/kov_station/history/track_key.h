#pragma once

#include <QString>

class NowPlaying;

/// Artist, U+0000, title, exactly as reported: what the store, the likes and the model keep.
QString reportedTrackKey(const NowPlaying& nowPlaying);

/// Artist and title each trimmed and lower-cased, joined by U+0000. Only decides whether a
/// report continues the play recorded last.
QString normalizedTrackKey(const NowPlaying& nowPlaying);

/// A whole key trimmed and lower-cased, to compare a kept reported key with normalizedTrackKey.
QString normalizedTrackKey(const QString& trackKey);
