#pragma once

#include <QPointF>

class QPainter;

/// One bar of the pause sign: 6 × 24, corner radius 2, accent yellow with a soft glow.
class PausePillar {
public:
    static constexpr double width = 6;
    static constexpr double height = 24;

    /// Draws the bar with its top-left corner at `topLeft`.
    static void paint(QPainter& painter, QPointF topLeft);
};
