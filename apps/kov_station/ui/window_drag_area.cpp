#include "ui/window_drag_area.h"

#include <QApplication>
#include <QMouseEvent>

WindowDragArea::WindowDragArea(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::SizeAllCursor);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void WindowDragArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        dragging_ = false;
        pressPosition_ = event->globalPosition().toPoint();
    }
}

void WindowDragArea::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || dragging_) {
        return;
    }
    const QPoint moved = event->globalPosition().toPoint() - pressPosition_;
    if (moved.manhattanLength() >= QApplication::startDragDistance()) {
        dragging_ = true;
        Q_EMIT dragStarted();
    }
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = false;
        dragging_ = false;
    }
}
