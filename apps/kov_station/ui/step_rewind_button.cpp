#include "ui/step_rewind_button.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

#include "l10n/app_localizations.h"
#include "ui/soft_glow.h"
#include "ui/ui_colors.h"

namespace {

constexpr double scaleSeconds = 60;
constexpr double discRadius = 13;
constexpr double discShadowBlur = 4;
constexpr double discShadowDrop = 2;
// Room around the disc for its shadow: the blur each way, the drop below.
constexpr double discMargin = discShadowBlur + discShadowDrop + 1;

int roundedSeconds(double seconds) {
    return static_cast<int>(std::lround(seconds));
}

}  // namespace

StepRewindButton::StepRewindButton(QWidget* parent) : QWidget(parent) {
    setFixedSize(42, 42);
    setCursor(Qt::PointingHandCursor);
    setState(true, 0, 0);
}

void StepRewindButton::setState(bool followsBuffer, double delaySeconds, double bufferSeconds) {
    followsBuffer_ = followsBuffer;
    delaySeconds_ = delaySeconds;
    bufferSeconds_ = bufferSeconds;

    RotaryKnobPainter next;
    next.value = bufferSeconds / scaleSeconds * 100;
    QColor dim = UiColors::ringYellow;
    dim.setAlphaF(0.45);
    next.valueColor = followsBuffer ? UiColors::ringYellow : dim;
    next.secondaryValue = followsBuffer ? next.value : delaySeconds / scaleSeconds * 100;
    next.secondaryColor = UiColors::ringYellow;
    next.pointerColor = UiColors::ringYellow;
    const bool repaint = next.shouldRepaint(ring_);
    const QString oldCaption = caption();
    ring_ = next;
    if (repaint || oldCaption != caption()) {
        update();
    }
    refreshTooltip();
}

QString StepRewindButton::caption() const {
    const double shown = followsBuffer_ ? bufferSeconds_ : delaySeconds_;
    return shown > 0.5 ? QStringLiteral("%1S").arg(roundedSeconds(shown)) : QStringLiteral("0S");
}

QString StepRewindButton::tooltipText() const {
    const AppLocalizations* texts = AppLocalizations::of(this);
    if (texts == nullptr) {
        return {};
    }
    if (followsBuffer_) {
        return texts->liveEdgeTooltip();
    }
    QString text = texts->secondsBehindLive(roundedSeconds(delaySeconds_));
    if (bufferSeconds_ > 0) {
        text += QLatin1Char(' ') + texts->bufferedSeconds(roundedSeconds(bufferSeconds_));
    }
    return text;
}

void StepRewindButton::refreshTooltip() {
    const QString tip = tooltipText();
    if (toolTip() != tip) {
        setToolTip(tip);
        setAccessibleName(tip);
    }
}

void StepRewindButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        refreshTooltip();
    }
    QWidget::changeEvent(event);
}

void StepRewindButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ring_.paint(painter, QSizeF(size()));

    const QPointF centre = QRectF(rect()).center();
    const QRectF disc(centre.x() - discRadius, centre.y() - discRadius, 2 * discRadius,
                      2 * discRadius);
    // The pixmap sits on whole pixels; the disc inside it keeps the centre's fraction.
    const QPointF corner = disc.topLeft() - QPointF(discMargin, discMargin);
    const QPointF whole(std::floor(corner.x()), std::floor(corner.y()));
    painter.drawPixmap(whole, this->disc(corner - whole, devicePixelRatioF()));

    QFont font = painter.font();
    font.setPixelSize(8);
    font.setWeight(QFont::ExtraBold);
    painter.setFont(font);
    painter.setPen(UiColors::accent);
    painter.drawText(disc, Qt::AlignCenter, caption());
}

const QPixmap& StepRewindButton::disc(QPointF fraction, qreal ratio) {
    if (!disc_.isNull() && discFraction_ == fraction && discRatio_ == ratio) {
        return disc_;
    }
    const double side = 2 * (discRadius + discMargin) + 1;
    QPixmap pixmap(QSize(int(std::ceil(side * ratio)), int(std::ceil(side * ratio))));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(fraction.x() + discMargin, fraction.y() + discMargin, 2 * discRadius,
                      2 * discRadius);
    QPainterPath discShape;
    discShape.addEllipse(disc);
    SoftGlow::paint(painter, discShape, QColor(0, 0, 0, 128), discShadowBlur,
                    QPointF(0, discShadowDrop));
    QRadialGradient fill(disc.center() + QPointF(0.32 * discRadius, -0.28 * discRadius),
                         0.9 * 2 * discRadius);
    fill.setColorAt(0, QColor(0x3C, 0x3C, 0x40));
    fill.setColorAt(0.72, QColor(0x17, 0x17, 0x1A));
    painter.setPen(QPen(QColor(0x2A, 0x2A, 0x2A), 1));
    painter.setBrush(fill);
    painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.end();
    disc_ = pixmap;
    discFraction_ = fraction;
    discRatio_ = ratio;
    return disc_;
}

void StepRewindButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT tapped();
    }
}
