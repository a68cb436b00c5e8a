#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

enum class ConsoleGlyph { sliders, minus, openInFull, power };

/// The title bar's small line icons, drawn as paths so they look the same on every machine.
class ConsoleGlyphs {
public:
    /// Draws `glyph` centred in a square of side `size` around `centre`.
    static void paint(QPainter& painter, ConsoleGlyph glyph, QPointF centre, double size,
                      const QColor& color);
    /// The rounded play triangle, filled, in a square of side `size` around `centre`.
    static void paintPlayTriangle(QPainter& painter, QPointF centre, double size,
                                  const QColor& color);
};
