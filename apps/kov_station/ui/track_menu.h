#pragma once

class LinkOpener;
class QMenu;
class QPoint;
class QString;
class QWidget;

namespace TrackMenu {

inline constexpr const char* copyActionName = "copyArtistAndTitle";
inline constexpr const char* searchActionName = "searchOnMusicBrainz";

/// Pops up the menu of a track on screen at `globalPos`: "Copy artist and title" (to the
/// clipboard) and "Search on MusicBrainz" (asks `links` to open the search). The menu is a
/// child of `owner` and deletes itself when closed. Nothing is shown, and nullptr returned,
/// for an empty title or when `owner` has no texts.
QMenu* popUp(QWidget* owner, const QPoint& globalPos, const QString& artist, const QString& title,
             LinkOpener& links);

}  // namespace TrackMenu
