/*
 * Draws a heart in a fixed 34 × 34 button, with the checked state standing for liked. Since
 * nextCheckState() is empty, a click emits its signals without changing that state; showLiked()
 * sets it, and the next paint picks shape and colour from it.
 */
#include "ui/like_button.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/ui_colors.h"

LikeButton::LikeButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(34, 34);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void LikeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    const double s = 11;  // half the heart's width
    QPainterPath heart;
    // From the bottom tip up the left side to the notch, then down the mirrored right side. With
    // the centre at 17, the tip is at y = 26.35 and the notch at 12.05.
    heart.moveTo(c.x(), c.y() + 0.85 * s);
    heart.cubicTo(c.x() - 1.25 * s, c.y() - 0.05 * s, c.x() - 1.05 * s, c.y() - 1.15 * s,
                  c.x() - 0.5 * s, c.y() - 0.9 * s);
    heart.cubicTo(c.x() - 0.2 * s, c.y() - 0.8 * s, c.x(), c.y() - 0.55 * s, c.x(),
                  c.y() - 0.45 * s);
    heart.cubicTo(c.x(), c.y() - 0.55 * s, c.x() + 0.2 * s, c.y() - 0.8 * s, c.x() + 0.5 * s,
                  c.y() - 0.9 * s);
    heart.cubicTo(c.x() + 1.05 * s, c.y() - 1.15 * s, c.x() + 1.25 * s, c.y() - 0.05 * s, c.x(),
                  c.y() + 0.85 * s);
    heart.closeSubpath();
    QColor tint = isChecked() ? UiColors::danger : QColor(0xBE, 0xBE, 0xBE);
    // The order matters: a pressed button is usually under the mouse too, so testing hover first
    // would hide the pressed shade.
    if (!isEnabled()) {
        tint.setAlphaF(0.4f);
    } else if (isDown()) {
        tint = tint.darker(120);
    } else if (underMouse()) {
        tint = tint.lighter(115);
    }
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
    } else {
        QPen pen(tint, 2);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawPath(heart);
}
