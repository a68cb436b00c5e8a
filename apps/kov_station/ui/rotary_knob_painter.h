#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <numbers>

class QPainter;

/// The ring of the volume knob and the rewind dial: up to two arcs over a 270° scale that
/// starts at the upper left and runs clockwise, and a pointer at the end of the second value.
/// Values are in percent of the full scale.
class RotaryKnobPainter {
public:
    /// Angles in radians from the positive x axis, positive clockwise on screen.
    struct Arc {
        double startAngle;
        double sweepAngle;
        QColor color;
    };

    static constexpr double scaleStart = -3 * std::numbers::pi / 4;
    static constexpr double scaleExtent = 3 * std::numbers::pi / 2;

    double value = 0;
    double secondaryValue = 0;
    QColor valueColor;
    QColor secondaryColor;
    QColor pointerColor;

    /// True when any input differs from `previous`: values exactly, colours by their RGBA.
    bool shouldRepaint(const RotaryKnobPainter& previous) const;

    /// The arcs paint() strokes, bottom first.
    QList<Arc> arcs() const;

    static double strokeWidth(const QSizeF& size);
    /// Radius of the stroke's centre line; the stroke's outer edge touches the box.
    static double radius(const QSizeF& size);
    QPointF pointerCentre(const QSizeF& size) const;

    void paint(QPainter& painter, const QSizeF& size) const;
};
