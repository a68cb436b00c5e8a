/*
 * Shows the stream quality as a small two-line key and flips it on a click. refresh() compares the
 * model with the last drawn state in high_ and captions_ and repaints only on a difference. The
 * widget connects to no model signal, so its holder must call refresh() when the quality, endpoint
 * or status changes.
 */
#include "ui/quality_titlebar_button.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "async/start_detached.h"
#include "l10n/app_localizations.h"
#include "player/player_model.h"
#include "ui/console_window_button.h"
#include "ui/ui_colors.h"

QualityTitlebarButton::QualityTitlebarButton(PlayerModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setFixedSize(52, 36);
    setCursor(Qt::PointingHandCursor);
    refresh();
}

QString QualityTitlebarButton::statusText(const PlayerModel& model, const AppLocalizations& texts) {
    const QString& label = model.currentEndpoint().label();
    switch (model.status()) {
        case PlaybackStatus::idle:
            return model.rewindDelaySeconds() > 0 ? texts.readyBehindLiveStatus(static_cast<int>(
                                                        std::lround(model.rewindDelaySeconds())))
                                                  : texts.readyStatus();
        case PlaybackStatus::connecting:
            return texts.connectingStatus(label);
        case PlaybackStatus::playing:
            return texts.playingStatus();
        case PlaybackStatus::buffering:
            return texts.bufferingStatus(label);
        case PlaybackStatus::reconnecting:
            return texts.reconnectingStatus(label);
        case PlaybackStatus::waitingForNetwork:
            return texts.waitingForNetworkStatus();
        case PlaybackStatus::paused: {
            // Rounded before the test, so 0.4 seconds behind reads as plainly paused, and 0.6 as
            // one second behind.
            const int behind = static_cast<int>(std::lround(model.secondsBehindLive()));
            return behind > 0 ? texts.pausedBehindLiveStatus(behind) : texts.pausedStatus();
        }
    }
    // Reached only by a value outside the statuses listed above.
    return {};
}

QString QualityTitlebarButton::tooltipFor(const PlayerModel& model, const AppLocalizations& texts) {
    const bool high = model.quality() == StreamQuality::high;
    const RadioEndpoint& endpoint = model.currentEndpoint();
    return QStringList{
        high ? texts.highQualityTooltip() : texts.normalQualityTooltip(),
        texts.streamLabel() + QStringLiteral(": ") + endpoint.label(),
        texts.sourceLabel() + QStringLiteral(": ") + endpoint.url().toString(),
        texts.statusLabel() + QStringLiteral(": ") + statusText(model, texts),
    }
        .join(QLatin1Char('\n'));
}

void QualityTitlebarButton::refresh() {
    const bool high = model_.quality() == StreamQuality::high;
    if (high != high_) {
        high_ = high;
        update();
    }
    if (const AppLocalizations* texts = AppLocalizations::of(this)) {
        // The zero characters keep the borders between captions visible to the comparison: without
        // them "AB" + "C" and "A" + "BC" would look the same and a needed repaint would be missed.
        const QString captions = texts->qualityHighCaption() + QChar(0) +
                                 texts->qualityNormalCaption() + QChar(0) + texts->qualityCaption();
        if (captions != captions_) {
            captions_ = captions;
            update();
        }
        // Set on every call because it also carries the status and the endpoint, which can change
        // while the drawn face stays the same.
        const QString tip = tooltipFor(model_, *texts);
        setToolTip(tip);
        setAccessibleName(tip);
    }
}

void QualityTitlebarButton::changeEvent(QEvent* event) {
    // A new parent can bring other texts, which are looked up through this widget.
    if (event->type() == QEvent::ParentChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}

void QualityTitlebarButton::paintEvent(QPaintEvent*) {
    const AppLocalizations* texts = AppLocalizations::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = ConsoleWindowButton::paintFace(painter, rect(), high_);
    const QColor ink = high_ ? UiColors::accent : UiColors::keyText;
    // Without texts the key keeps its face but stays blank.
    if (texts == nullptr) {
        return;
    }
    QFont font = painter.font();
    font.setWeight(QFont::ExtraBold);
    font.setPixelSize(10);
    painter.setFont(font);
    painter.setPen(ink);
    // The two lines meet one pixel below the middle: the upper box runs from -12 to +1, the lower
    // from +1 to +12.
    const double middle = face.center().y();
    painter.drawText(QRectF(face.left(), middle - 12, face.width(), 13), Qt::AlignCenter,
                     high_ ? texts->qualityHighCaption() : texts->qualityNormalCaption());
    font.setPixelSize(8);
    painter.setFont(font);
    painter.drawText(QRectF(face.left(), middle + 1, face.width(), 11), Qt::AlignCenter,
                     texts->qualityCaption());
}

void QualityTitlebarButton::mouseReleaseEvent(QMouseEvent* event) {
    // Acting on release with a bounds test lets the user cancel by dragging off the key.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // No refresh() here: the face keeps the old quality until the holder calls it after the
        // change.
        startDetached(model_.setQuality(
            model_.quality() == StreamQuality::high ? StreamQuality::normal : StreamQuality::high));
    }
}
