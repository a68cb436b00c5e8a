#include "ui/console_window_button.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/soft_glow.h"
#include "ui/ui_colors.h"

ConsoleWindowButton::ConsoleWindowButton(ConsoleGlyph glyph, QWidget* parent)
    : QWidget(parent), glyph_(glyph) {
    setFixedSize(52, 36);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ConsoleWindowButton::setCaption(const QString& caption) {
    if (caption_ != caption) {
        caption_ = caption;
        setAccessibleName(caption);
        update();
    }
}

void ConsoleWindowButton::setTooltipText(const QString& text) {
    if (toolTip() != text) {
        setToolTip(text);
        setAccessibleDescription(text);
    }
}

void ConsoleWindowButton::setTint(const QColor& tint) {
    if (tint_ != tint) {
        tint_ = tint;
        update();
    }
}

void ConsoleWindowButton::setActive(bool active) {
    if (active_ != active) {
        active_ = active;
        update();
    }
}

void ConsoleWindowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box.adjusted(2, 2, -2, -2), 6, 6);
    SoftGlow::paint(painter, shape, QColor(0, 0, 0, 110), 3, QPointF(0, 1.5));

    const QRectF face = box.adjusted(2, 2, -2, -2);
    painter.setPen(QPen(active_ ? UiColors::accent : UiColors::keyBorder, 1));
    painter.setBrush(active_ ? UiColors::keyFillActive : UiColors::keyFill);
    painter.drawRoundedRect(face, 6, 6);
    if (pressed_ || underMouse()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, pressed_ ? 22 : 10));
        painter.drawRoundedRect(face, 6, 6);
    }

    const QPointF centre = face.center();
    ConsoleGlyphs::paint(painter, glyph_, QPointF(centre.x(), centre.y() - 5), 13, tint_);
    QFont font = painter.font();
    font.setPixelSize(8);
    font.setWeight(QFont::ExtraBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    painter.setFont(font);
    painter.setPen(tint_);
    painter.drawText(QRectF(face.left(), centre.y() + 3, face.width(), 10),
                     Qt::AlignHCenter | Qt::AlignVCenter, caption_);
}

void ConsoleWindowButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
    }
}

void ConsoleWindowButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        return;
    }
    pressed_ = false;
    update();
    if (rect().contains(event->position().toPoint())) {
        Q_EMIT tapped();
    }
}
