#pragma once

#include <QPropertyAnimation>
#include <QScrollArea>
#include <optional>

class PlayerModel;
class QVBoxLayout;

/// The player body below 720 pixels: one scrolling page with now playing above the history.
/// The history does not scroll by itself, so a history jump target scrolls the page instead.
class CompactPlayer final : public QScrollArea {
    Q_OBJECT
public:
    explicit CompactPlayer(PlayerModel& model, QWidget* parent = nullptr);

    /// The body's whole width, before its side margins.
    void setAvailableWidth(double width);
    /// Reads the model again; follows a new history jump target.
    void refresh();

    /// Where the page scrolls to show history row `index`, for a body `availableWidth` wide.
    static double historyTargetOffset(double availableWidth, qint64 index);

    const std::optional<qint64>& lastTargetIndex() const { return lastTargetIndex_; }
    /// Scrolls started so far, and the offset the last one went to.
    int scrollsStarted() const { return scrollsStarted_; }
    double lastScrollOffset() const { return lastScrollOffset_; }

    QWidget* nowPlayingPanel() const { return nowPlaying_; }
    QWidget* controlsPanel() const { return controls_; }

    void scrollToHistoryTarget(qint64 index);

private:
    void updatePageSizes();

    PlayerModel& model_;
    double availableWidth_ = 0;
    QWidget* page_;
    QWidget* nowPlaying_;
    QWidget* controls_;
    QPropertyAnimation scroll_;
    std::optional<qint64> lastTargetIndex_;
    int scrollsStarted_ = 0;
    double lastScrollOffset_ = 0;
};
