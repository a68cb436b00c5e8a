/*
 * Draws a rotary control and turns vertical drags into values without storing them. A press
 * records the pointer's height and the shown value, each move emits changed() with a value worked
 * out from those two, and the owner's setValue() is what alters the picture. The setters compare
 * before they ask for a repaint, so an unchanged picture costs none. An accessibility adapter
 * reports the same value, rounded to whole percents.
 */
#include "ui/rotary_knob.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/ui_colors.h"

namespace {

// Percent per pixel of drag, so the full range takes about 167 pixels.
constexpr double perPixel = 0.6;
constexpr double capRadius = 13;
constexpr double shadowOffset = 4;
// A blur of 10 read as a Gaussian of sigma 5, as CSS does.
constexpr double shadowSigma = 5;
// Three sigmas past the cap's edge, 13 + 15 = 28 pixels, where the blur has faded to almost
// nothing.
constexpr double shadowExtent = capRadius + 3 * shadowSigma;

double limited(double value) {
    return std::clamp(value, 0.0, 100.0);
}

int roundedPercent(double value) {
    return static_cast<int>(std::lround(limited(value)));
}

double degrees(double radians) {
    return radians * 180 / std::numbers::pi;
}

// A blurred disc is radially symmetric, so sampling its edge profile into gradient stops
// gives the blur for the cost of one gradient fill, which matters at 60 repaints a second.
const QGradientStops& shadowStops() {
    static const QGradientStops stops = [] {
        constexpr int samples = 16;
        QGradientStops result;
        for (int i = 0; i <= samples; ++i) {
            const double at = double(i) / samples;
            const double distance = at * shadowExtent;
            // A Gaussian-blurred edge follows the error function: 0.5 at the cap's radius and near
            // 1 at the centre, where the alpha comes to 127 of a full 128. The last stop is forced
            // to 0 so the disc ends without a visible rim.
            const double coverage =
                0.5 * std::erfc((distance - capRadius) / (shadowSigma * std::numbers::sqrt2));
            result.append({at, QColor(0, 0, 0, qRound(128 * (i == samples ? 0 : coverage)))});
        }
        return result;
    }();
    return stops;
}

class RotaryKnobAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit RotaryKnobAccessible(RotaryKnob* knob) : QAccessibleWidget(knob, QAccessible::Dial) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            return knob()->accessibleValueText();
        }
        return QAccessibleWidget::text(kind);
    }

    // Qt asks for the value interface through this cast; without the answer, the value and its
    // range would not be reachable.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return roundedPercent(knob()->value()); }
    // The knob is set by dragging only; its owner decides the value.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    // knobAccessible() makes the adapter for RotaryKnob objects only, which is what makes the cast
    // valid.
    RotaryKnob* knob() const { return static_cast<RotaryKnob*>(widget()); }
};

// Qt may offer objects of other classes to the factory too; null tells it to look further.
QAccessibleInterface* knobAccessible(const QString&, QObject* object) {
    auto* knob = qobject_cast<RotaryKnob*>(object);
    // Qt's accessibility cache owns the interface and deletes it with the widget.
    return knob != nullptr ? new RotaryKnobAccessible(knob) : nullptr;
}

}  // namespace

RotaryKnob::RotaryKnob(QWidget* parent) : QWidget(parent), color_(UiColors::ringYellow) {
    // Qt ignores a factory that is already installed, so each knob may repeat the call.
    QAccessible::installFactory(knobAccessible);
    setFixedSize(QSize(qCeil(knobSize_), qCeil(knobSize_)));
    setCursor(Qt::SizeVerCursor);
    setFocusPolicy(Qt::NoFocus);
    ring_.valueColor = ring_.secondaryColor = ring_.pointerColor = color_;
}

// Keeps the value as given and emits nothing, so an owner may call it from a changed() handler
// without a loop. Assistive technology hears of whole percents only: 40.2 to 40.4 redraws the ring
// but announces nothing.
void RotaryKnob::setValue(double value) {
    const int oldPercent = roundedPercent(value_);
    value_ = value;
    refreshRing();
    if (roundedPercent(value_) != oldPercent && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, roundedPercent(value_));
        QAccessible::updateAccessibility(&event);
    }
}

void RotaryKnob::setColor(const QColor& color) {
    color_ = color;
    refreshRing();
}

void RotaryKnob::setRotation(double radians) {
    if (radians != rotation_) {
        rotation_ = radians;
        requestUpdate();
    }
}

void RotaryKnob::setSemanticLabel(const QString& label) {
    setAccessibleName(label);
}

void RotaryKnob::setKnobSize(double size) {
    if (size != knobSize_) {
        knobSize_ = size;
        // The box is rounded up to whole pixels while the drawing keeps the exact size: 41.5 draws
        // around 20.75 in a box of 42.
        setFixedSize(QSize(qCeil(size), qCeil(size)));
        requestUpdate();
    }
}

QString RotaryKnob::accessibleValueText() const {
    return QStringLiteral("%1 percent").arg(roundedPercent(value_));
}

double RotaryKnob::shownValue() const {
    return limited(value_);
}

void RotaryKnob::refreshRing() {
    RotaryKnobPainter next;
    // Both values are the same here, so the ring shows one arc. They are limited first: going from
    // 120 to 130 stays at 100 and asks for no repaint.
    next.value = next.secondaryValue = shownValue();
    next.valueColor = next.secondaryColor = next.pointerColor = color_;
    if (next.shouldRepaint(ring_)) {
        ring_ = next;
        requestUpdate();
    }
}

void RotaryKnob::requestUpdate() {
    ++updateRequests_;
    update();
}

void RotaryKnob::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(knobSize_ / 2, knobSize_ / 2);
    // Moves the origin to the centre for the turn and back, so the knob spins in place; ring, cap
    // and shadow offset all turn together.
    painter.translate(centre);
    painter.rotate(degrees(rotation_));
    painter.translate(-centre);
    ring_.paint(painter, QSizeF(knobSize_, knobSize_));
    // Painted after the ring, so the cap covers the inner end of the pointer.
    paintCap(painter, centre);
}

void RotaryKnob::paintCap(QPainter& painter, QPointF centre) const {
    painter.setPen(Qt::NoPen);

    const QPointF shadowCentre = centre + QPointF(0, shadowOffset);
    QRadialGradient shadow(shadowCentre, shadowExtent);
    shadow.setStops(shadowStops());
    painter.setBrush(shadow);
    painter.drawEllipse(shadowCentre, shadowExtent, shadowExtent);

    QRadialGradient fill(centre + QPointF(0.32, -0.28) * capRadius, 0.9 * 2 * capRadius);
    fill.setColorAt(0, QColor(0x3C, 0x3C, 0x40));
    fill.setColorAt(0.72, QColor(0x17, 0x17, 0x1A));
    painter.setBrush(fill);
    painter.drawEllipse(centre, capRadius, capRadius);
}

void RotaryKnob::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Window coordinates, so neither the knob's turn nor its moving changes the drag.
    dragging_ = true;
    dragStartY_ = event->scenePosition().y();
    // Starts from the limited value: with 120 given, the first pixel down already leads to 99.4.
    dragStartValue_ = shownValue();
}

void RotaryKnob::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    // Worked out from the press rather than the last move, so it does not depend on when the owner
    // hands values back. Up is a smaller y: from 50, 50 pixels up give 80, and 100 pixels up give
    // 110, limited to 100.
    Q_EMIT changed(
        limited(dragStartValue_ + (dragStartY_ - event->scenePosition().y()) * perPixel));
}

void RotaryKnob::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = false;
    } else {
        event->ignore();
    }
}
