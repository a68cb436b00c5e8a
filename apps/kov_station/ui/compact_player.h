#pragma once

#include <optional>

#include "ui/bouncing_scroll_area.h"

class ControlsPanel;
class CoverImageLoader;
class LinkOpener;
class NowPlayingPanel;
class PlayerModel;
class QScrollBar;
class QVBoxLayout;

/// The player body below 720 pixels: one scrolling page with now playing above the history.
/// The history does not scroll by itself, so a history jump target scrolls the page instead.
class CompactPlayer final : public BouncingScrollArea {
    Q_OBJECT
public:
    CompactPlayer(PlayerModel& model, CoverImageLoader& images, LinkOpener& links,
                  QWidget* parent = nullptr);

    /// Reads the model again; follows a new history jump target.
    void refresh();

    const std::optional<qint64>& lastTargetIndex() const { return lastTargetIndex_; }
    /// Scrolls started so far, and the offset the last one went to.
    int scrollsStarted() const { return scrollsStarted_; }
    double lastScrollOffset() const { return lastScrollOffset_; }

    NowPlayingPanel* nowPlayingPanel() const { return nowPlaying_; }
    ControlsPanel* controlsPanel() const { return controls_; }

    /// Scrolls the page to history row `index`, a little of the row above it kept in view.
    void scrollToHistoryTarget(qint64 index);

    /// The bar shown over the page's right edge; verticalScrollBar() holds the position.
    QScrollBar* overlayScrollBar() const { return overlayBar_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    /// Copies the hidden bar's range, steps and position to the one shown.
    void followInnerBar();

    /// Where the page scrolls to show history row `index`; none while the row is not built.
    std::optional<int> historyTargetOffset(qint64 index) const;

    PlayerModel& model_;
    QWidget* page_;
    NowPlayingPanel* nowPlaying_;
    ControlsPanel* controls_;
    QScrollBar* overlayBar_;
    std::optional<qint64> lastTargetIndex_;
    int scrollsStarted_ = 0;
    double lastScrollOffset_ = 0;
};
