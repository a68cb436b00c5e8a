/*
 * Draws a pill-shaped button by hand and sizes it from its caption. sizeHint() and paintEvent()
 * share the constants for padding, glyph and gap, so a change to one of them moves both the
 * measured width and the drawing.
 */
#include "ui/pill_button.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {

constexpr int pillHeight = 26;
constexpr int glyphWidth = 10;
constexpr int padding = 10;
constexpr int glyphGap = 7;

}  // namespace

PillButton::PillButton(Glyph glyph, QColor tint, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph), tint_(tint) {
    QFont small = font();
    small.setPixelSize(12);
    small.setWeight(QFont::DemiBold);
    setFont(small);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PillButton::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // A caption 60 wide gives 10 + 10 + 7 + 60 + 10 = 97.
    return {padding + glyphWidth + glyphGap + textWidth + padding, pillHeight};
}

bool PillButton::event(QEvent* event) {
    // Without a callback the event goes on to the base class, which shows the ordinary tooltip.
    if (event->type() == QEvent::ToolTip && tooltipText_) {
        const QString text = tooltipText_();
        setToolTip(text);
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, this);
        return true;
    }
    // The width is measured with the font, so the layout must ask for it again.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
    return QAbstractButton::event(event);
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = tint_;
    if (!isEnabled()) {
        tint.setAlphaF(0.4f);
    } else if (isDown()) {
        tint = tint.darker(120);
    }
    QColor fill = tint;
    // Replaces any alpha set above, so a disabled pill dims its outline, glyph and text but not
    // its fill.
    fill.setAlphaF(underMouse() || hasFocus() ? 0.22f : 0.1f);
    // Half of the 1.5 pen lies outside the path; the inset keeps it within the widget.
    const QRectF pill = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    const double radius = pill.height() / 2;
    painter.setPen(QPen(tint, 1.5));
    painter.setBrush(fill);
    painter.drawRoundedRect(pill, radius, radius);

    const double mid = pill.center().y();
    const double left = padding;
    const double half = 4.5;
    QPainterPath triangle;
    QRectF bar;
    if (glyph_ == Glyph::toStart) {
        bar = QRectF(left, mid - half, 2, 2 * half);
        triangle.moveTo(left + glyphWidth, mid - half);
        // The tip stops half a pixel short of the bar: the bar spans 10 to 12, the tip is at 12.5.
        triangle.lineTo(left + 2.5, mid);
        triangle.lineTo(left + glyphWidth, mid + half);
    } else {
        bar = QRectF(left + glyphWidth - 2, mid - half, 2, 2 * half);
        triangle.moveTo(left, mid - half);
        triangle.lineTo(left + glyphWidth - 2.5, mid);
        triangle.lineTo(left, mid + half);
    }
    triangle.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRect(bar);
    painter.drawPath(triangle);

    painter.setPen(tint);
    const QRectF textArea(left + glyphWidth + glyphGap, 0, width(), height());
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, text());
}
