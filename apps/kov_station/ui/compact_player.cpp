#include "ui/compact_player.h"

#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "async/start_detached.h"
#include "player/player_model.h"
#include "ui/controls_panel.h"
#include "ui/now_playing_panel.h"

namespace {

// Fixed estimates of the page above a history row: the text block under the artwork (with its
// gap), the gap between the panels, the search field and list header; the pitch of one row;
// and a little of the row above kept in view.
constexpr double textBlock = 110;
constexpr double panelGap = 28;
constexpr double listHeader = 66;
constexpr double rowPitch = 94;
constexpr double keepAbove = 24;
constexpr double maxCoverSide = 560;

// The compact artwork: the width between the two body margins, at most 560.
double coverSideFor(double availableWidth) {
    return std::clamp(availableWidth - 56, 0.0, maxCoverSide);
}

QEasingCurve easeOutCubic() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1, 1));
    return curve;
}

}  // namespace

CompactPlayer::CompactPlayer(PlayerModel& model, CoverImageLoader& images, QWidget* parent)
    : QScrollArea(parent),
      model_(model),
      page_(new QWidget),
      nowPlaying_(new NowPlayingPanel(model, images, true, page_)),
      controls_(new ControlsPanel(model, images, false, page_)),
      scroll_(verticalScrollBar(), "value") {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    // A thin console-style bar instead of the style's bevelled one with arrow buttons.
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
        "QScrollBar::handle:vertical { background: #3A3A3A; border-radius: 3px; min-height: 32px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    page_->setAutoFillBackground(false);

    auto* column = new QVBoxLayout(page_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(nowPlaying_);
    column->addSpacing(panelGap);
    column->addWidget(controls_);
    column->addStretch(1);
    setWidget(page_);
    // setWidget() turns the background on; the body's gradient must show through.
    page_->setAutoFillBackground(false);

    scroll_.setDuration(260);
    scroll_.setEasingCurve(easeOutCubic());
    connect(&model_, &PlayerModel::changed, this, &CompactPlayer::refresh);
    connect(nowPlaying_, &NowPlayingPanel::toggleVinylRequested, this,
            [this] { startDetached(model_.setShowVinyl(!model_.showVinyl())); });
}

double CompactPlayer::historyTargetOffset(double availableWidth, qint64 index) {
    const double offset = coverSideFor(availableWidth) + textBlock + panelGap + listHeader +
                          static_cast<double>(index) * rowPitch - keepAbove;
    return std::max(offset, 0.0);
}

void CompactPlayer::setAvailableWidth(double width) {
    availableWidth_ = width;
    refresh();
}

void CompactPlayer::refresh() {
    const std::optional<qsizetype>& target = model_.historyTargetIndex();
    if (!target) {
        lastTargetIndex_.reset();
        return;
    }
    if (lastTargetIndex_ == *target) {
        return;
    }
    lastTargetIndex_ = *target;
    // After the current frame is laid out, so the page already has its new height.
    QTimer::singleShot(0, this, [this, index = *target] { scrollToHistoryTarget(index); });
}

void CompactPlayer::scrollToHistoryTarget(qint64 index) {
    if (widget() == nullptr) {
        return;
    }
    const double offset = historyTargetOffset(availableWidth_, index);
    ++scrollsStarted_;
    lastScrollOffset_ = offset;
    scroll_.stop();
    scroll_.setStartValue(verticalScrollBar()->value());
    // Beyond the end the scroll bar stops at its maximum, as any scroll view does.
    scroll_.setEndValue(static_cast<int>(std::lround(offset)));
    scroll_.start();
}
