/*
 * Paints the glow first so that the solid bar, built from the same path, covers its middle.
 */
#include "ui/pause_pillar.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/soft_glow.h"
#include "ui/ui_colors.h"

void PausePillar::paint(QPainter& painter, QPointF topLeft) {
    QPainterPath bar;
    bar.addRoundedRect(QRectF(topLeft, QSizeF(width, height)), 2, 2);
    QColor glow = UiColors::accent;
    glow.setAlphaF(0.4);
    SoftGlow::paint(painter, bar, glow, 8);
    // Keeps the pen, brush and render hint from leaking into the caller's painting.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(UiColors::accent);
    painter.drawPath(bar);
    painter.restore();
}
