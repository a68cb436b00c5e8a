#pragma once

#include <QColor>
#include <QPainterPath>

class QPainter;

/// Glows and drop shadows without an offscreen blur: the shape's outline is stroked in widening,
/// fading layers, which approximates a Gaussian blur of radius `blur` closely enough at the
/// small sizes of the title bar, and costs a handful of path strokes.
class SoftGlow {
public:
    static void paint(QPainter& painter, const QPainterPath& shape, const QColor& color,
                      double blur, QPointF offset = {});
};
