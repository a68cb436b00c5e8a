#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "ui/rotary_knob_painter.h"

/// A knob set by dragging up or down, 0 to 100. It shows only the value it is given: a drag
/// reports each new value through changed() and the owner hands it back with setValue().
class RotaryKnob final : public QWidget {
    Q_OBJECT
public:
    explicit RotaryKnob(QWidget* parent = nullptr);

    /// Shown limited to 0–100; value() returns it as given.
    void setValue(double value);
    double value() const { return value_; }

    void setColor(const QColor& color);
    QColor color() const { return color_; }

    /// Turn of the whole drawing about its centre, radians, positive clockwise.
    void setRotation(double radians);
    double rotation() const { return rotation_; }

    /// The accessible name.
    void setSemanticLabel(const QString& label);
    QString semanticLabel() const { return accessibleName(); }

    /// Side of the knob's square box; the widget takes exactly that size.
    void setKnobSize(double size);
    double knobSize() const { return knobSize_; }

    /// What assistive technology reads as the value, e.g. "70 percent".
    QString accessibleValueText() const;

    /// How many times a changed input asked for a repaint.
    int updateRequests() const { return updateRequests_; }

    const RotaryKnobPainter& ring() const { return ring_; }

Q_SIGNALS:
    /// Every drag update, limited to 0–100, neither rounded nor throttled.
    void changed(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double shownValue() const;
    void refreshRing();
    void requestUpdate();
    void paintCap(QPainter& painter, QPointF centre) const;

    double value_ = 0;
    QColor color_;
    double rotation_ = 0;
    double knobSize_ = 42;
    RotaryKnobPainter ring_;
    bool dragging_ = false;
    double dragStartY_ = 0;
    double dragStartValue_ = 0;
    int updateRequests_ = 0;
};
