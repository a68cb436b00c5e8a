#include "ui/soft_glow.h"

#include <QPainter>

void SoftGlow::paint(QPainter& painter, const QPainterPath& shape, const QColor& color, double blur,
                     QPointF offset) {
    if (blur <= 0 || color.alpha() == 0) {
        return;
    }
    constexpr int layers = 8;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(offset);
    painter.setBrush(Qt::NoBrush);
    // Outer layers first; each is a wider stroke of the outline, so their overlap makes the
    // light fall off toward the edge of the blur.
    for (int layer = layers; layer >= 1; --layer) {
        QColor shade = color;
        shade.setAlphaF(color.alphaF() / (layers + 1));
        QPen pen(shade, 2.0 * blur * layer / layers);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawPath(shape);
    }
    QColor core = color;
    core.setAlphaF(color.alphaF() / (layers + 1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(core);
    painter.drawPath(shape);
    painter.restore();
}
