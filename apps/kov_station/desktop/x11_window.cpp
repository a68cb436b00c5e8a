/*
 * Talks to the X server over Qt's own connection, mainly to hand an interactive resize to the
 * window manager. startResize() looks up the atoms it needs, checks the root window's list of
 * supported features and sends the request as a client message. The helpers that read replies wait
 * for the server and free each reply themselves; a missing reply throws in internAtom() but gives
 * an empty or false result in the other two.
 */
#include "desktop/x11_window.h"

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace x11 {

namespace {

// _NET_WM_MOVERESIZE directions.
uint32_t directionOf(Qt::Edges edges) {
    const bool left = edges & Qt::LeftEdge;
    const bool right = edges & Qt::RightEdge;
    // The numbers run clockwise from 0 at the top left through 3 at the right to 7 at the left.
    // The edges must not be empty: no edge at all would come out as 3.
    if (edges & Qt::TopEdge) {
        return left ? 0 : right ? 2 : 1;
    }
    if (edges & Qt::BottomEdge) {
        return left ? 6 : right ? 4 : 5;
    }
    return left ? 7 : 3;
}

}  // namespace

// Null where Qt runs on another platform, such as Wayland. The connection belongs to Qt and must
// not be closed by callers.
xcb_connection_t* connection() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    // The 0 asks the server to create the atom if it does not exist, so a missing name is not an
    // error.
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(
        connection, 0, static_cast<uint16_t>(std::char_traits<char>::length(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        throw std::runtime_error(std::string("cannot intern the X11 atom ") + name);
    }
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}

std::vector<xcb_atom_t> readAtoms(xcb_connection_t* connection, xcb_window_t window,
                                  xcb_atom_t property) {
    std::vector<xcb_atom_t> atoms;
    // The limit of 4096 counts 32-bit units, so up to 4096 atoms are read; the first 0 leaves the
    // property in place.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 4096),
        nullptr);
    if (reply == nullptr) {
        return atoms;
    }
    // An absent property answers with no type and ends up as an empty list.
    if (reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes, four to an atom: 12 bytes give three atoms.
        atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return atoms;
}

bool isMapped(xcb_connection_t* connection, xcb_window_t window) {
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr);
    if (reply == nullptr) {
        return false;
    }
    // A window that is mapped but hidden by an unmapped ancestor counts as mapped too.
    const bool mapped = reply->map_state != XCB_MAP_STATE_UNMAPPED;
    free(reply);
    return mapped;
}

std::optional<bool> startResize(QWindow& window, Qt::Edges edges, QPoint globalPosition) {
    xcb_connection_t* connection = x11::connection();
    if (connection == nullptr) {
        return std::nullopt;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t moveResize = internAtom(connection, "_NET_WM_MOVERESIZE");
    const std::vector<xcb_atom_t> supported =
        readAtoms(connection, screen->root, internAtom(connection, "_NET_SUPPORTED"));
    if (std::find(supported.begin(), supported.end(), moveResize) == supported.end()) {
        // There is an X11 connection but the window manager does not offer this, which differs
        // from the empty result above: the caller does not try Qt's request after it.
        return false;
    }
    // Qt positions are scaled, X11 expects device pixels: (300, 200) at a ratio of 1.5 becomes
    // (450, 300).
    const QPoint native = (QPointF(globalPosition) * window.devicePixelRatio()).toPoint();
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window.winId());
    event.type = moveResize;
    event.data.data32[0] = static_cast<uint32_t>(native.x());
    event.data.data32[1] = static_cast<uint32_t>(native.y());
    event.data.data32[2] = directionOf(edges);
    // Tells the window manager which button is held, the left one.
    event.data.data32[3] = XCB_BUTTON_INDEX_1;
    event.data.data32[4] = 1;  // source: a normal application
    // The press's implicit grab is ours until let go; the window manager takes the pointer next.
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    // The message names our window but goes to the root, where these masks deliver it to the
    // window manager.
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // Requests wait in a local buffer until flushed. No answer follows, so true means sent, not
    // that a resize has begun.
    xcb_flush(connection);
    return true;
}

}  // namespace x11
#endif
