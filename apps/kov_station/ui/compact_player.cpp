#include "ui/compact_player.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "async/start_detached.h"
#include "player/player_model.h"
#include "ui/controls_panel.h"
#include "ui/history_list.h"
#include "ui/now_playing_panel.h"

namespace {

// The gap between the panels, and how much of the row above a jump target stays in view.
constexpr int panelGap = 28;
constexpr int keepAbove = 24;
constexpr int overlayBarWidth = 6;

}  // namespace

CompactPlayer::CompactPlayer(PlayerModel& model, CoverImageLoader& images, LinkOpener& links,
                             QWidget* parent)
    // The page stops at its ends, as it always has; the wide list alone springs back.
    : BouncingScrollArea(Ends::Stop, parent),
      model_(model),
      page_(new QWidget),
      nowPlaying_(new NowPlayingPanel(model, images, links, true, page_)),
      controls_(new ControlsPanel(model, images, links, false, page_)),
      overlayBar_(new QScrollBar(Qt::Vertical, this)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area's own bar would take its width from the page, and the artwork's size follows
    // the page's width. It stays hidden but still holds the range and the position (wheel,
    // keys, jumps); the bar shown is a thin one laid over the page's right edge.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    // A thin console-style bar instead of the style's bevelled one with arrow buttons.
    overlayBar_->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
        "QScrollBar::handle:vertical { background: #3A3A3A; border-radius: 3px; min-height: 32px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    overlayBar_->hide();
    QScrollBar* inner = verticalScrollBar();
    connect(inner, &QScrollBar::rangeChanged, this, [this](int, int) { followInnerBar(); });
    connect(inner, &QScrollBar::valueChanged, overlayBar_, &QScrollBar::setValue);
    connect(overlayBar_, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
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
    // The panels were made before the page was in the window, where their texts are found:
    // they read the model now, not at its next change.
    nowPlaying_->refresh();
    controls_->refresh();

    connect(&model_.history(), &HistoryFeed::historyChanged, this, &CompactPlayer::refresh);
    connect(nowPlaying_, &NowPlayingPanel::toggleVinylRequested, this,
            [this] { startDetached(model_.setShowVinyl(!model_.showVinyl())); });
}

void CompactPlayer::resizeEvent(QResizeEvent* event) {
    BouncingScrollArea::resizeEvent(event);
    overlayBar_->setGeometry(width() - overlayBarWidth, 0, overlayBarWidth, height());
    overlayBar_->raise();
    // The page step is the viewport's height, set by the area after the range.
    followInnerBar();
}

void CompactPlayer::followInnerBar() {
    const QScrollBar* inner = verticalScrollBar();
    overlayBar_->setRange(inner->minimum(), inner->maximum());
    overlayBar_->setPageStep(inner->pageStep());
    overlayBar_->setSingleStep(inner->singleStep());
    overlayBar_->setValue(inner->value());
    overlayBar_->setVisible(inner->maximum() > inner->minimum());
}

std::optional<int> CompactPlayer::historyTargetOffset(qint64 index) const {
    const HistoryList* list = controls_->historyList();
    const QRect row = list->rowRect(index);
    if (row.isNull()) {
        return std::nullopt;
    }
    return std::max(list->rowsWidget()->mapTo(page_, row.topLeft()).y() - keepAbove, 0);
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
    // Where the row lies once the page is laid out: the panels above it change height with
    // the track, the language and the artwork.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const std::optional<int> offset = historyTargetOffset(index);
    if (!offset) {
        lastTargetIndex_.reset();  // no such row yet: the next refresh tries again
        return;
    }
    ++scrollsStarted_;
    lastScrollOffset_ = *offset;
    animateTo(*offset);
}
