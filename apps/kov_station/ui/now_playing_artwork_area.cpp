/*
 * Stretches its child widgets over its whole area and calls onClick() when the left button is both
 * pressed and released at points that hits() allows.
 */
#include "ui/now_playing_artwork_area.h"

#include <QMouseEvent>

NowPlayingArtworkArea::NowPlayingArtworkArea(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
}

void NowPlayingArtworkArea::resizeEvent(QResizeEvent*) {
    for (QObject* child : children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            widget->setGeometry(rect());
        }
    }
}

void NowPlayingArtworkArea::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton && hits(event->position());
}

void NowPlayingArtworkArea::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && hits(event->position());
    // Cleared before the callback, so another click needs a new press. Pressing another button
    // meanwhile also clears it, and the click is dropped.
    pressed_ = false;
    if (click && onClick) {
        onClick();
    }
}

bool NowPlayingArtworkArea::hits(QPointF at) const {
    return rect().contains(at.toPoint()) && (!accepts || accepts(at));
}
