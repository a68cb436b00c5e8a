/*
 * Paints a fixed-size key with a glyph above a caption and reports left clicks. The setters
 * compare before storing, so setting the same value again causes no repaint. Press and release
 * share `pressed_`, which both darkens or lightens nothing by itself but selects the overlay that
 * paintEvent() lays on the face. The face is drawn by a static function so that other keys can use
 * the same look.
 */
#include "ui/console_window_button.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/ui_colors.h"

ConsoleWindowButton::ConsoleWindowButton(ConsoleGlyph glyph, QWidget* parent)
    : QWidget(parent), glyph_(glyph) {
    setFixedSize(52, 36);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the key when the pointer enters or leaves; paintEvent() reads underMouse()
    // and would otherwise show a stale highlight.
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

QRectF ConsoleWindowButton::paintFace(QPainter& painter, const QRect& key, bool active) {
    // The face fills the whole key, border included, so every key of the row is one size.
    const QRectF face = QRectF(key).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(active ? UiColors::accent : UiColors::keyBorder, 1));
    painter.setBrush(active ? UiColors::keyFillActive : UiColors::keyFill);
    painter.drawRoundedRect(face, 6, 6);
    return face;
}

void ConsoleWindowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = paintFace(painter, rect(), active_);
    if (pressed_ || underMouse()) {
        painter.setPen(Qt::NoPen);
        // A translucent white veil over the face, stronger while pressed than on hover.
        painter.setBrush(QColor(255, 255, 255, pressed_ ? 22 : 10));
        painter.drawRoundedRect(face, 6, 6);
    }

    const QPointF centre = face.center();
    // With the centre at y = 18 the 13 px glyph spans 6.5 to 19.5, and the caption's box below
    // runs from 21 to 31, so the two do not overlap.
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
    // Cleared before the signal goes out, so a slot already finds the key released.
    pressed_ = false;
    update();
    // Letting go outside the key cancels the click.
    if (rect().contains(event->position().toPoint())) {
        Q_EMIT tapped();
    }
}
