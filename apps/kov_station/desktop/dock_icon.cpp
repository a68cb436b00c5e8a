#include "desktop/dock_icon.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <stdexcept>
#include <string>

#if defined(Q_OS_MACOS)
#include <objc/message.h>
#include <objc/runtime.h>
#elif QT_CONFIG(xcb)
#include <QDebug>
#include <vector>

#include "desktop/x11_window.h"
#endif

namespace {

#if defined(Q_OS_MACOS)

void setActivationPolicy(bool visible) {
    // NSApplicationActivationPolicyRegular = 0 (dock icon), Accessory = 1 (none).
    const long policy = visible ? 0 : 1;
    using SharedApplication = id (*)(id, SEL);
    using SetPolicy = BOOL (*)(id, SEL, long);
    id application = reinterpret_cast<SharedApplication>(objc_msgSend)(
        reinterpret_cast<id>(objc_getClass("NSApplication")),
        sel_registerName("sharedApplication"));
    if (application == nullptr) {
        throw std::runtime_error("no NSApplication");
    }
    if (!reinterpret_cast<SetPolicy>(objc_msgSend)(
            application, sel_registerName("setActivationPolicy:"), policy)) {
        throw std::runtime_error("the activation policy was refused");
    }
}

#elif QT_CONFIG(xcb)

/// Sets or clears the skip-taskbar and skip-pager states of `widget`'s native window.
void applySkipTaskbar(QWidget* widget, bool skip) {
    xcb_connection_t* connection = x11::connection();
    if (connection == nullptr) {
        throw std::runtime_error("no X11 connection");
    }
    const auto window = static_cast<xcb_window_t>(widget->winId());
    const xcb_atom_t netWmState = x11::internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t ours[] = {x11::internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                               x11::internAtom(connection, "_NET_WM_STATE_SKIP_PAGER")};

    // The property is what the window manager reads when the window is mapped (Qt merges its
    // own states into it then); without a window manager it is also what pagers see.
    std::vector<xcb_atom_t> states = x11::readAtoms(connection, window, netWmState);
    for (const xcb_atom_t atom : ours) {
        std::erase(states, atom);
        if (skip) {
            states.push_back(atom);
        }
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, netWmState, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());

    // A mapped window belongs to the window manager, which takes changes as requests.
    if (x11::isMapped(connection, window)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = netWmState;
        event.data.data32[0] = skip ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
        event.data.data32[1] = ours[0];
        event.data.data32[2] = ours[1];
        event.data.data32[3] = 1;  // source: a normal application
        xcb_send_event(connection, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(connection);
}

/// Window managers drop _NET_WM_STATE when a window is withdrawn (hidden to the tray): puts the
/// chosen state back before every map.
class SkipTaskbarKeeper : public QObject {
public:
    explicit SkipTaskbarKeeper(QWidget* window) : QObject(window) {
        setObjectName(QStringLiteral("SkipTaskbarKeeper"));
        window->installEventFilter(this);
    }
    bool skip = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // QWidget sends Show before it maps the native window.
        if (event->type() == QEvent::Show && skip && watched == parent()) {
            try {
                applySkipTaskbar(static_cast<QWidget*>(watched), true);
            } catch (const std::exception& error) {
                qWarning().noquote() << QStringLiteral("[desktop] tray-only mode unavailable: ") +
                                            QString::fromUtf8(error.what());
            }
        }
        return false;
    }
};

#endif

}  // namespace

void DockIcon::setVisible(QWidget* window, bool visible) {
#if defined(Q_OS_MACOS)
    Q_UNUSED(window);
    setActivationPolicy(visible);
#else
    const QString platform = QGuiApplication::platformName();
#if QT_CONFIG(xcb)
    if (platform == QLatin1String("xcb")) {
        // X11 has no application-wide entry: each top-level window has its own.
        if (window == nullptr) {
            return;
        }
        QWidget* topLevel = window->window();
        auto* keeper = topLevel->findChild<SkipTaskbarKeeper*>(QStringLiteral("SkipTaskbarKeeper"),
                                                               Qt::FindDirectChildrenOnly);
        if (keeper == nullptr) {
            keeper = new SkipTaskbarKeeper(topLevel);
        }
        keeper->skip = !visible;
        applySkipTaskbar(topLevel, !visible);
        return;
    }
#endif
    Q_UNUSED(window);
    Q_UNUSED(visible);
    throw std::runtime_error("not supported on the " + platform.toStdString() + " platform");
#endif
}
