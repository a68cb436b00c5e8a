/*
 * Filters the mouse events of the native window to give a frameless window resize edges. Each
 * event is mapped by edgesAt() to the edges under the pointer, which choose the cursor in hover()
 * and, on a left press, start a resize in start(). The window system is asked first; if it
 * declines, manualEdges_ is set and later moves go to follow(), which computes the geometry from
 * the state saved at the press. ownsPress_ ties moves and releases to the place where the press
 * began, so widgets see either a whole press or none of it.
 */
#include "desktop/window_resize_frame.h"

#include <QDebug>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <exception>

#include "desktop/x11_window.h"

WindowResizeFrame::WindowResizeFrame(QWidget* window) : QObject(window), window_(window) {
    window_->installEventFilter(this);
    // The native window may not exist yet; the Show and WinIdChange events of the widget then
    // bring it in.
    watch(window_->windowHandle());
}

WindowResizeFrame::~WindowResizeFrame() {
    // The pointer clears itself if the native window was destroyed first.
    if (handle_ != nullptr) {
        handle_->removeEventFilter(this);
    }
}

Qt::Edges WindowResizeFrame::edgesAt(QPoint position, QSize size) {
    const int x = position.x();
    const int y = position.y();
    const int width = size.width();
    const int height = size.height();
    // Points outside grab nothing; a held button can bring such positions while the pointer is
    // beyond the window.
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return {};
    }
    const bool left = x < kMargin;
    const bool right = x >= width - kMargin;
    const bool top = y < kMargin;
    const bool bottom = y >= height - kMargin;
    // The corners reach further along the edges: a few pixels square are hard to hit.
    const bool horizontalBand = top || bottom;
    const bool verticalBand = left || right;
    Qt::Edges edges;
    // In an 800 by 600 window the point (10, 3) lies in the top band and within 16 px of the left
    // side, so it grabs top and left. The point (10, 300) lies in no band and grabs nothing, since
    // the longer reach counts only inside a band. Left is tested before right, and top before
    // bottom, so opposite edges never come out together.
    if (left || (horizontalBand && x < kCornerReach)) {
        edges |= Qt::LeftEdge;
    } else if (right || (horizontalBand && x >= width - kCornerReach)) {
        edges |= Qt::RightEdge;
    }
    if (top || (verticalBand && y < kCornerReach)) {
        edges |= Qt::TopEdge;
    } else if (bottom || (verticalBand && y >= height - kCornerReach)) {
        edges |= Qt::BottomEdge;
    }
    return edges;
}

Qt::CursorShape WindowResizeFrame::cursorFor(Qt::Edges edges) {
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        // Top left and bottom right share the diagonal that falls to the right; the other two
        // corners share the rising one.
        const bool falling =
            edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    if (horizontal) {
        return Qt::SizeHorCursor;
    }
    return vertical ? Qt::SizeVerCursor : Qt::ArrowCursor;
}

void WindowResizeFrame::watch(QWindow* handle) {
    // Show events repeat for the same native window, and going on would discard the saved cursor
    // while the pointer may be in the band.
    if (handle == handle_) {
        return;
    }
    if (handle_ != nullptr) {
        handle_->removeEventFilter(this);
    }
    handle_ = handle;
    // The saved cursor belonged to the previous native window and must not be restored on the new
    // one.
    widgetCursor_.reset();
    if (handle_ != nullptr) {
        // On the native window, ahead of the widgets: a press in the band never reaches them.
        handle_->installEventFilter(this);
    }
}

bool WindowResizeFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show) {
            watch(window_->windowHandle());
        }
        // The widget's own events are only observed, never held back.
        return false;
    }
    if (watched != handle_) {
        return false;
    }
    switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
            return handleMouse(static_cast<QMouseEvent*>(event));
        case QEvent::Leave:
            // Leaving the window brings no further move to restore the cursor, so it is done here.
            hover({});
            return false;
        default:
            return false;
    }
}

bool WindowResizeFrame::handleMouse(QMouseEvent* event) {
    // Maximized and full-screen windows get empty edges, which makes every branch below treat the
    // pointer as being inside.
    const bool resizable = !(window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    const Qt::Edges edges =
        resizable ? edgesAt(event->position().toPoint(), handle_->size()) : Qt::Edges();
    const QPoint global = event->globalPosition().toPoint();

    switch (event->type()) {
        case QEvent::MouseMove:
            if (event->buttons() == Qt::NoButton) {
                // Whatever press came before has ended, wherever its release went.
                ownsPress_ = false;
                manualEdges_ = {};
                hover(edges);
                // A move without buttons is withheld from the widgets while in the band, so they
                // do not react to hovering under a resize cursor.
                return edges != Qt::Edges();
            }
            if (manualEdges_ && (event->buttons() & Qt::LeftButton)) {
                follow(global);
            }
            // A press that began inside stays with its widget, in the band too.
            return ownsPress_;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // A press inside goes to the widgets.
            if (!edges) {
                return false;
            }
            // Any button pressed in the band is kept from the widgets, though only the left one
            // starts a resize.
            ownsPress_ = true;
            hover(edges);
            // A double click's second press came as a press first; one resize per press.
            if (event->type() == QEvent::MouseButtonPress && event->button() == Qt::LeftButton &&
                !manualEdges_) {
                start(edges, global);
            }
            return true;
        case QEvent::MouseButtonRelease: {
            // Read before the reset below, so that the release ending an owned press is still
            // withheld from the widgets.
            const bool owned = ownsPress_;
            if (event->button() == Qt::LeftButton) {
                manualEdges_ = {};
            }
            // With several buttons down, the press stays owned until the last one is up.
            if (event->buttons() == Qt::NoButton) {
                ownsPress_ = false;
            }
            return owned;
        }
        default:
            return false;
    }
}

void WindowResizeFrame::hover(Qt::Edges edges) {
    if (handle_ == nullptr) {
        return;
    }
    if (edges) {
        // Saved on entry only. Moving on from an edge to a corner would otherwise store the resize
        // cursor as the widgets' own.
        if (!widgetCursor_) {
            widgetCursor_ = handle_->cursor();
        }
        handle_->setCursor(cursorFor(edges));
    } else if (widgetCursor_) {
        handle_->setCursor(*widgetCursor_);
        widgetCursor_.reset();
    }
}

bool WindowResizeFrame::startSystemResize(Qt::Edges edges, QPoint globalPosition) {
#if QT_CONFIG(xcb)
    // Qt's request starts from the last pointer position it has handled, which under load is
    // already past the press: the edge would then trail the pointer by what it moved since.
    try {
        // An empty result means there is no X11 connection and Qt's request below is tried, as it
        // is after an exception. A result of false is final and makes start() follow the pointer
        // by hand.
        if (const std::optional<bool> started = x11::startResize(*handle_, edges, globalPosition)) {
            return *started;
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("[desktop] resize request failed: ") +
                                    QString::fromUtf8(error.what());
    }
#else
    Q_UNUSED(globalPosition);
#endif
    return handle_->startSystemResize(edges);
}

void WindowResizeFrame::start(Qt::Edges edges, QPoint globalPosition) {
    if (startSystemResize(edges, globalPosition)) {
        return;
    }
    if (!unsupportedLogged_) {
        unsupportedLogged_ = true;
        qInfo().noquote() << QStringLiteral(
            "[desktop] the window system does not resize windows from their edges; the window "
            "follows the pointer itself");
    }
    // Non-empty edges are what marks a manual resize as running. The position and geometry are
    // taken once, and follow() measures from them each time, so stopping at a size limit leaves no
    // drift when the pointer comes back.
    manualEdges_ = edges;
    pressPosition_ = globalPosition;
    startGeometry_ = window_->geometry();
}

void WindowResizeFrame::follow(QPoint globalPosition) {
    const QPoint moved = globalPosition - pressPosition_;
    // A window without a minimum size reports 0 by 0; at least one pixel each way keeps the
    // rectangle from becoming empty.
    const QSize least = window_->minimumSize().expandedTo(QSize(1, 1));
    const QSize most = window_->maximumSize();
    const QRect from = startGeometry_;
    QRect to = from;
    // The opposite edge stays where it was; the moving one stops at the size limits.
    if (manualEdges_ & Qt::LeftEdge) {
        // QRect's right() is left() + width() - 1, hence the added 1. With left 100, width 400 and
        // a minimum width of 300, right() is 499 and the left edge stops at 499 + 1 - 300 = 200; a
        // move of 150 px asks for 250 and gets 200.
        to.setLeft(std::clamp(from.left() + moved.x(), from.right() + 1 - most.width(),
                              from.right() + 1 - least.width()));
    } else if (manualEdges_ & Qt::RightEdge) {
        // The mirror case: with left 100 and the same minimum, the right edge stops at 100 - 1 +
        // 300 = 399, which is a width of 300.
        to.setRight(std::clamp(from.right() + moved.x(), from.left() - 1 + least.width(),
                               from.left() - 1 + most.width()));
    }
    if (manualEdges_ & Qt::TopEdge) {
        to.setTop(std::clamp(from.top() + moved.y(), from.bottom() + 1 - most.height(),
                             from.bottom() + 1 - least.height()));
    } else if (manualEdges_ & Qt::BottomEdge) {
        to.setBottom(std::clamp(from.bottom() + moved.y(), from.top() - 1 + least.height(),
                                from.top() - 1 + most.height()));
    }
    // Moves beyond a size limit yield the same rectangle again and need no new request.
    if (to != window_->geometry()) {
        window_->setGeometry(to);
    }
}
