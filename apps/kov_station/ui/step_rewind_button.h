#pragma once

#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include "ui/rotary_knob_painter.h"

/// The rewind dial: how far behind live playback is and how much is held for rewinding, on a
/// 0–60 s scale. A tap asks the owner to step the delay.
class StepRewindButton final : public QWidget {
    Q_OBJECT
public:
    explicit StepRewindButton(QWidget* parent = nullptr);

    void setState(bool followsBuffer, double delaySeconds, double bufferSeconds);

    /// "45S", or "0S" up to half a second.
    QString caption() const;
    /// Localized; empty while no localization scope is above the dial.
    QString tooltipText() const;
    const RotaryKnobPainter& ring() const { return ring_; }

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshTooltip();
    /// The disc under the caption with its shadow, drawn once: the dial repaints every second
    /// while the buffer fills, and the shadow's strokes were most of that work.
    const QPixmap& disc(QPointF fraction, qreal ratio);

    bool followsBuffer_ = true;
    double delaySeconds_ = 0;
    double bufferSeconds_ = 0;
    RotaryKnobPainter ring_;
    QPixmap disc_;
    QPointF discFraction_;
    qreal discRatio_ = 0;
};
