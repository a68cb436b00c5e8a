#pragma once

#include <QApplication>
#include <QContextMenuEvent>
#include <QWidget>

/// A right click at `global` delivered as the window system's would be: to the widget under
/// the pointer, then up through its parents until one accepts it. False when none does.
inline bool rightClickAt(const QPoint& global) {
    for (QWidget* w = QApplication::widgetAt(global); w != nullptr; w = w->parentWidget()) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, w->mapFromGlobal(global), global);
        QApplication::sendEvent(w, &event);
        if (event.isAccepted()) {
            return true;
        }
        if (w->isWindow()) {
            break;
        }
    }
    return false;
}
