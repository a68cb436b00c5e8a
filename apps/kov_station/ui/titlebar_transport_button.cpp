#include "ui/titlebar_transport_button.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "async/start_detached.h"
#include "l10n/app_localizations.h"
#include "player/player_model.h"
#include "ui/console_glyphs.h"
#include "ui/pause_pillar.h"
#include "ui/soft_glow.h"
#include "ui/ui_colors.h"

namespace {
constexpr double disabledOpacity = 0.55;
}

TitlebarTransportButton::TitlebarTransportButton(PlayerModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setFixedSize(48, 38);
    setCursor(Qt::PointingHandCursor);
    fade_.setDuration(160);
    fade_.setEasingCurve(QEasingCurve::Linear);
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacity_ = value.toDouble();
        update();
    });
    refresh();
}

void TitlebarTransportButton::refresh() {
    const PlaybackStatus status = model_.status();
    // While a failover walks the mirrors the key shows pause: pressing it stops the attempts.
    const bool playing = wantsSound(status);
    const bool enabled = status != PlaybackStatus::connecting;
    if (playing != showsPause_) {
        showsPause_ = playing;
        update();
    }
    if (enabled != isEnabled()) {
        setEnabled(enabled);
        const double target = enabled ? 1.0 : disabledOpacity;
        fade_.stop();
        fade_.setStartValue(opacity_);
        fade_.setEndValue(target);
        fade_.start();
    }
    if (const AppLocalizations* texts = AppLocalizations::of(this)) {
        const QString tip = playing ? texts->pauseStreamTooltip() : texts->playStreamTooltip();
        setToolTip(tip);
        setAccessibleName(tip);
    }
}

void TitlebarTransportButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}

void TitlebarTransportButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    const QPointF centre = QRectF(rect()).center();
    if (showsPause_) {
        const double gap = 6;
        const double left = centre.x() - PausePillar::width - gap / 2;
        const double top = centre.y() - PausePillar::height / 2;
        PausePillar::paint(painter, QPointF(left, top));
        PausePillar::paint(painter, QPointF(left + PausePillar::width + gap, top));
        return;
    }
    // The glow follows the triangle's outline: the same path, widened into soft layers.
    QPainterPath glowShape;
    const double scale = 38.0 / 24.0;
    glowShape.moveTo(centre + QPointF(-3.5, -6.5) * scale);
    glowShape.lineTo(centre + QPointF(6.5, 0) * scale);
    glowShape.lineTo(centre + QPointF(-3.5, 6.5) * scale);
    glowShape.closeSubpath();
    QColor glow = UiColors::accent;
    glow.setAlphaF(0.6);
    SoftGlow::paint(painter, glowShape, glow, 10);
    ConsoleGlyphs::paintPlayTriangle(painter, centre, 38, UiColors::accent);
}

void TitlebarTransportButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isEnabled() &&
        rect().contains(event->position().toPoint())) {
        startDetached(model_.togglePlayback());
    }
}
