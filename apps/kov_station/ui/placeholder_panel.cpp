/*
 * Paints a dashed, faintly filled frame and takes its object name from the caller.
 */
#include "ui/placeholder_panel.h"

#include <QPainter>

PlaceholderPanel::PlaceholderPanel(const QString& name, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
}

void PlaceholderPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x2E, 0x2E, 0x30), 1, Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(QColor(255, 255, 255, 6));
    // The half-pixel inset keeps the one-pixel outline inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}
