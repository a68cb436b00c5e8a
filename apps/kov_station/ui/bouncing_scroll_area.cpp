/*
 * Adds an animated jump to a scroll area and, with SpringBack, ends that give way. Dragging is
 * left to QScroller; a wheel step at an end is caught in viewportEvent() and becomes overshoot_, a
 * pixel offset on top of the scroll bar's value. placeContent() combines the two, and springBack_
 * runs the offset down to zero. The scroll bar itself never leaves its range.
 */
#include "ui/bouncing_scroll_area.h"

#include <QScrollBar>
#include <QScroller>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

// How far a wheel may pull the content past an end, and how much of each wheel step it gives.
constexpr double maxWheelOvershoot = 72;
constexpr double wheelResistance = 0.25;

QEasingCurve easeOutCubic() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1, 1));
    return curve;
}

}  // namespace

BouncingScrollArea::BouncingScrollArea(Ends ends, QWidget* parent)
    : QScrollArea(parent), ends_(ends), scroll_(verticalScrollBar(), "value") {
    scroll_.setDuration(260);
    scroll_.setEasingCurve(easeOutCubic());
    // With Stop, neither the drag gesture nor the spring is set up; animateTo() works in both
    // modes.
    if (ends_ != Ends::SpringBack) {
        return;
    }
    QScroller::grabGesture(viewport(), QScroller::LeftMouseButtonGesture);
    QScroller* scroller = QScroller::scroller(viewport());
    QScrollerProperties properties = scroller->scrollerProperties();
    // Content that fits the viewport does not bounce when dragged, which matches the range check
    // for the wheel in pullsPastEnd().
    properties.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
                               QVariant::fromValue(QScrollerProperties::OvershootWhenScrollable));
    properties.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
                               QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
    properties.setScrollMetric(QScrollerProperties::OvershootDragResistanceFactor, 0.4);
    properties.setScrollMetric(QScrollerProperties::OvershootScrollTime, 0.4);
    scroller->setScrollerProperties(properties);

    springBack_.setEasingCurve(QEasingCurve::OutCubic);
    springBack_.setDuration(420);
    connect(&springBack_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        overshoot_ = value.toDouble();
        placeContent();
    });
}

void BouncingScrollArea::animateTo(int offset) {
    // Stopped before the position is read, so a new target takes over from where the view stands.
    scroll_.stop();
    scroll_.setStartValue(verticalScrollBar()->value());
    // The scroll bar keeps the value within its range: beyond the end stops at the end.
    scroll_.setEndValue(offset);
    scroll_.start();
}

bool BouncingScrollArea::viewportEvent(QEvent* event) {
    if (ends_ == Ends::SpringBack && event->type() == QEvent::Wheel &&
        pullsPastEnd(*static_cast<QWheelEvent*>(event))) {
        // Accepted and kept from the base class, so that the step does not pass on to a scrollable
        // parent.
        event->accept();
        return true;
    }
    return QScrollArea::viewportEvent(event);
}

void BouncingScrollArea::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    // The base class has just placed the content by the scroll bar's value alone, which would drop
    // the offset for a moment.
    if (overshoot_ != 0) {
        placeContent();
    }
}

bool BouncingScrollArea::pullsPastEnd(const QWheelEvent& wheel) {
    const QScrollBar* bar = verticalScrollBar();
    // Without a scroll range there is no end to pull at, and a wheel with a modifier key held
    // keeps its usual handling.
    if (bar->maximum() <= bar->minimum() || wheel.modifiers() != Qt::NoModifier) {
        return false;
    }
    // Pixel deltas, as touchpads send them, are used as they are. An ordinary wheel notch reports
    // 120 angle units, so it counts as 60 and, at a resistance of 0.25, pulls 15 px.
    const double delta =
        !wheel.pixelDelta().isNull() ? wheel.pixelDelta().y() : wheel.angleDelta().y() / 2.0;
    const bool pastTop = delta > 0 && bar->value() == bar->minimum();
    const bool pastBottom = delta < 0 && bar->value() == bar->maximum();
    if (!pastTop && !pastBottom) {
        return false;
    }
    // The running spring is stopped first, then the pull is added to what is left of the offset.
    // Quick notches thus build up, 15, 30, 45, 60, and the fifth is held at 72.
    springBack_.stop();
    overshoot_ =
        std::clamp(overshoot_ + delta * wheelResistance, -maxWheelOvershoot, maxWheelOvershoot);
    placeContent();
    springBack_.setStartValue(overshoot_);
    springBack_.setEndValue(0.0);
    springBack_.start();
    return true;
}

void BouncingScrollArea::placeContent() {
    if (QWidget* content = widget()) {
        // A positive offset moves the content down: at the top, value 0 and offset 15 give y = 15;
        // at a bottom of 400, offset -15 gives y = -415.
        content->move(content->x(),
                      -verticalScrollBar()->value() + static_cast<int>(std::lround(overshoot_)));
    }
}
