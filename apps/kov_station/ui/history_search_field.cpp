#include "ui/history_search_field.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/ui_colors.h"

namespace {

constexpr int fieldHeight = 40;
// The magnifier sits in a square box at the start, as wide as the field is high.
constexpr int glyphBox = 40;
constexpr double cornerRadius = 8;
const QColor fill{0x12, 0x12, 0x12};
const QColor idleOutline{0x26, 0x26, 0x26};
const QColor focusedGlyph{0xBE, 0xBE, 0xBE};
const QColor idleGlyph{0x66, 0x66, 0x66};
const QColor focusedHint{0x8C, 0x8C, 0x8C};
const QColor idleHint{0x5E, 0x5E, 0x5E};

void paintMagnifier(QPainter& painter, QPointF centre, const QColor& color) {
    // A ring with a handle to the lower right, fitted in about 18 × 18.
    const double radius = 5.6;
    const QPointF ringCentre = centre + QPointF(-1.6, -1.6);
    QPen pen(color, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ringCentre, radius, radius);
    const double reach = radius * 0.7071;
    painter.drawLine(ringCentre + QPointF(reach + 0.8, reach + 0.8), centre + QPointF(6.8, 6.8));
}

}  // namespace

HistorySearchField::HistorySearchField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    // Only a click focuses the field: the window must not open with it focused and outlined.
    setFocusPolicy(Qt::ClickFocus);
    setFixedHeight(fieldHeight);
    setTextMargins(glyphBox - 2, 0, 12, 0);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont font = this->font();
    font.setPixelSize(14);
    setFont(font);
    setClearButtonEnabled(false);
    connect(this, &QLineEdit::textChanged, this, &HistorySearchField::changed);
    applyFocusLook();
}

void HistorySearchField::setHint(const QString& hint) {
    if (placeholderText() != hint) {
        setPlaceholderText(hint);
        setAccessibleName(hint);
    }
}

QColor HistorySearchField::outlineColor() const {
    return hasFocus() ? UiColors::accent : idleOutline;
}

QColor HistorySearchField::glyphColor() const {
    return hasFocus() ? focusedGlyph : idleGlyph;
}

QColor HistorySearchField::hintColor() const {
    return hasFocus() ? focusedHint : idleHint;
}

void HistorySearchField::applyFocusLook() {
    QPalette colors = palette();
    // The fill is painted below with the rounded outline; the style paints none of its own.
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::Text, Qt::white);
    colors.setColor(QPalette::Highlight, UiColors::accent);
    colors.setColor(QPalette::HighlightedText, Qt::black);
    colors.setColor(QPalette::PlaceholderText, hintColor());
    setPalette(colors);
    update();
}

void HistorySearchField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    applyFocusLook();
}

void HistorySearchField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    applyFocusLook();
}

void HistorySearchField::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(outlineColor(), hasFocus() ? 1.5 : 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), cornerRadius,
                                cornerRadius);
    }
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintMagnifier(painter, QPointF(glyphBox / 2.0, height() / 2.0), glyphColor());
}
