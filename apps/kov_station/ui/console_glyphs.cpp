/*
 * Draws small icons from lines, arcs and paths around a given centre. Both paint functions move
 * the origin to that centre and scale a 24-unit grid to the requested size, so coordinates run
 * from about -12 to 12 and y grows downwards. Pen widths scale along with the shapes. The
 * painter's state is saved first and restored at the end, so callers keep their own pen, brush and
 * transform.
 */
#include "ui/console_glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

QPen strokePen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

}  // namespace

void ConsoleGlyphs::paint(QPainter& painter, ConsoleGlyph glyph, QPointF centre, double size,
                          const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(centre);
    // Drawn on a 24-unit grid, as icon sets are, then scaled to the requested size.
    painter.scale(size / 24.0, size / 24.0);
    // Without this a brush left set by the caller would fill the open arrow heads and the power
    // ring.
    painter.setBrush(Qt::NoBrush);
    // The width is in grid units: at size 13 the stroke is 2.4 * 13 / 24 = 1.3 pixels wide.
    painter.setPen(strokePen(color, 2.4));
    switch (glyph) {
        case ConsoleGlyph::sliders: {
            for (int row = 0; row < 3; ++row) {
                const double y = -7 + row * 7;
                painter.drawLine(QPointF(-9, y), QPointF(9, y));
            }
            // The knobs are filled discs without outline, drawn after all three rails so they lie
            // on top of them.
            painter.setBrush(color);
            painter.setPen(Qt::NoPen);
            const double knobs[3] = {4, -4, 1};
            for (int row = 0; row < 3; ++row) {
                painter.drawEllipse(QPointF(knobs[row], -7 + row * 7), 3, 3);
            }
            break;
        }
        case ConsoleGlyph::minus:
            painter.drawLine(QPointF(-8, 0), QPointF(8, 0));
            break;
        case ConsoleGlyph::openInFull: {
            // Two diagonal arrows pointing to opposite corners.
            painter.drawLine(QPointF(-2, 2), QPointF(-9, 9));
            painter.drawLine(QPointF(2, -2), QPointF(9, -9));
            QPainterPath heads;
            heads.moveTo(-9, 3);
            heads.lineTo(-9, 9);
            heads.lineTo(-3, 9);
            heads.moveTo(3, -9);
            heads.lineTo(9, -9);
            heads.lineTo(9, -3);
            painter.drawPath(heads);
            break;
        }
        case ConsoleGlyph::power: {
            QPainterPath arc;
            // A ring open at the top, where the stem enters.
            const QRectF ring(-8, -7, 16, 16);
            // Qt counts degrees counter-clockwise from three o'clock. Starting at 125 and sweeping
            // 290 ends at 415, that is 55, which leaves a 70-degree gap centred on the top at 90.
            arc.arcMoveTo(ring, 125);
            arc.arcTo(ring, 125, 290);
            painter.drawPath(arc);
            painter.drawLine(QPointF(0, -10), QPointF(0, -1));
            break;
        }
    }
    painter.restore();
}

void ConsoleGlyphs::paintPlayTriangle(QPainter& painter, QPointF centre, double size,
                                      const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(centre);
    painter.scale(size / 24.0, size / 24.0);
    // A triangle with rounded corners: the outline stroked with a round join, then filled.
    QPainterPath triangle;
    // The stroke adds 1.5 units on every side, so the visible shape spans -5 to 8 across and -8 to
    // 8 down, inside the 24-unit square.
    triangle.moveTo(-3.5, -6.5);
    triangle.lineTo(6.5, 0);
    triangle.lineTo(-3.5, 6.5);
    triangle.closeSubpath();
    QPen pen(color, 3.0);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(color);
    painter.drawPath(triangle);
    painter.restore();
}
