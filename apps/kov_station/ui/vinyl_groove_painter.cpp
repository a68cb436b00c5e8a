#include "ui/vinyl_groove_painter.h"

#include <QColor>
#include <QPainter>
#include <algorithm>

QList<double> VinylGroovePainter::radii(double halfSide) {
    QList<double> result;
    for (int i = 0; i < 32; ++i) {
        const double r = (0.18 + 0.021 * i) * halfSide;
        if (r >= 0.98 * halfSide) {
            break;
        }
        result.append(r);
    }
    return result;
}

void VinylGroovePainter::paint(QPainter& painter, const QRectF& box) {
    const QPointF centre = box.center();
    const double half = std::min(box.width(), box.height()) / 2;
    QColor even(0x20, 0x1F, 0x22);
    even.setAlphaF(0.22);
    QColor odd(0x13, 0x12, 0x14);
    odd.setAlphaF(0.18);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const QList<double> rings = radii(half);
    for (qsizetype i = 0; i < rings.size(); ++i) {
        painter.setPen(QPen(i % 2 == 0 ? even : odd, 1));
        painter.drawEllipse(centre, rings[i], rings[i]);
    }
    painter.restore();
}
