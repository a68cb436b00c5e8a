/*
 * Strokes a ring of arcs on a 270° scale and lays a pointer bar near its inner edge. An owner
 * fills in the fields, compares them with the painter used last through shouldRepaint(), and calls
 * paint(), which takes its arcs from arcs() and the bar's place from pointerCentre(). Values are
 * not limited here, so the caller keeps them within 0 to 100.
 */
#include "ui/rotary_knob_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <algorithm>
#include <cmath>

namespace {

// The second arc only shows when it stands out from the first.
constexpr double distinctArcs = 0.01;
constexpr double pointerLength = 14;
constexpr double pointerWidth = 3;
constexpr double pointerInset = 2;

// Percent to radians: 50 gives 3π/4, or 135° of the 270° scale.
double sweepOf(double percent) {
    return percent / 100 * RotaryKnobPainter::scaleExtent;
}

// Colours compare by what they show, so the same colour given as HSV or RGB is no change.
bool sameColor(const QColor& a, const QColor& b) {
    if (a.isValid() != b.isValid()) {
        return false;
    }
    // Two invalid colours count as equal, whatever they hold.
    return !a.isValid() || a.rgba64() == b.rgba64();
}

QPointF centreOf(const QSizeF& size) {
    return {size.width() / 2, size.height() / 2};
}

double degrees(double radians) {
    return radians * 180 / std::numbers::pi;
}

}  // namespace

bool RotaryKnobPainter::shouldRepaint(const RotaryKnobPainter& previous) const {
    return value != previous.value || secondaryValue != previous.secondaryValue ||
           !sameColor(valueColor, previous.valueColor) ||
           !sameColor(secondaryColor, previous.secondaryColor) ||
           !sameColor(pointerColor, previous.pointerColor);
}

QList<RotaryKnobPainter::Arc> RotaryKnobPainter::arcs() const {
    QList<Arc> result;
    const double main = sweepOf(value);
    const double second = sweepOf(secondaryValue);
    if (main > 0) {
        result.append({scaleStart, main, valueColor});
    }
    // A second arc that ends within 0.01 radians of the first, about 0.2 percent of the scale, is
    // left out; otherwise it comes later in the list and so is painted on top.
    if (second > 0 && std::abs(second - main) > distinctArcs) {
        result.append({scaleStart, second, secondaryColor});
    }
    return result;
}

double RotaryKnobPainter::strokeWidth(const QSizeF& size) {
    return 0.07 * std::min(size.width(), size.height());
}

// Half a stroke inside the box: a box of 42 has a stroke of 2.94 and a radius of 19.53.
double RotaryKnobPainter::radius(const QSizeF& size) {
    return (std::min(size.width(), size.height()) - strokeWidth(size)) / 2;
}

QPointF RotaryKnobPainter::pointerCentre(const QSizeF& size) const {
    const double angle = scaleStart + sweepOf(secondaryValue);
    // From the ring's inner edge inward by the inset: in a box of 42, 19.53 - 1.47 - 2 = 16.06
    // from the centre.
    const double distance = radius(size) - strokeWidth(size) / 2 - pointerInset;
    return centreOf(size) + QPointF(std::cos(angle), std::sin(angle)) * distance;
}

void RotaryKnobPainter::paint(QPainter& painter, const QSizeF& size) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    const QPointF centre = centreOf(size);
    const double r = radius(size);
    const QRectF circle(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    painter.setBrush(Qt::NoBrush);
    for (const Arc& arc : arcs()) {
        // QPainterPath angles are degrees counter-clockwise, ours radians clockwise.
        QPainterPath path;
        path.arcMoveTo(circle, -degrees(arc.startAngle));
        path.arcTo(circle, -degrees(arc.startAngle), -degrees(arc.sweepAngle));
        painter.setPen(QPen(arc.color, strokeWidth(size), Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(path);
    }

    painter.translate(pointerCentre(size));
    // After the turn the x axis points outward, so the bar's length lies along the radius.
    painter.rotate(degrees(scaleStart + sweepOf(secondaryValue)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(pointerColor);
    painter.drawRoundedRect(
        QRectF(-pointerLength / 2, -pointerWidth / 2, pointerLength, pointerWidth),
        pointerWidth / 2, pointerWidth / 2);
    // Undoes the pointer's shift and turn; what a caller paints next, such as the knob's cap,
    // would land elsewhere without it.
    painter.restore();
}
