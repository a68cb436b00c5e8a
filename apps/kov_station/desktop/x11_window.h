#pragma once

#include <QtGui/qtguiglobal.h>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#include <QPoint>
#include <optional>
#include <vector>

class QWindow;

/// Small requests to the X server and the window manager that Qt does not offer.
namespace x11 {

/// The application's X11 connection; nullptr on another platform.
xcb_connection_t* connection();
/// Throws std::runtime_error when the server gives no answer.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name);
/// The ATOM list stored in `property` of `window`; empty when it is unset or of another type.
std::vector<xcb_atom_t> readAtoms(xcb_connection_t* connection, xcb_window_t window,
                                  xcb_atom_t property);
bool isMapped(xcb_connection_t* connection, xcb_window_t window);

/// Asks the window manager to resize `window` by `edges`, as if from a left press at
/// `globalPosition` (logical pixels). Returns nullopt when the application does not run on
/// X11, false when the window manager does not support resizing on request.
std::optional<bool> startResize(QWindow& window, Qt::Edges edges, QPoint globalPosition);

}  // namespace x11
#endif
