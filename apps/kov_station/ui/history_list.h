#pragma once

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QUrl>
#include <QWidget>
#include <optional>

#include "history/now_playing_history_entry.h"

class AppLocalizations;
class BouncingScrollArea;
class CoverImageLoader;
class EmptyHistoryState;
class HistoryTile;
class QScrollArea;

/// The played tracks, one HistoryTile per entry with a gap of 10, or the EmptyHistoryState.
/// Standing alone it scrolls by itself, springs back when pulled past either end and builds
/// rows as they come into view; embedded it builds every row and is as tall as all of them, so
/// the page around it scrolls. A new jump target is scrolled to once.
class HistoryList final : public QWidget {
    Q_OBJECT
public:
    HistoryList(CoverImageLoader& images, bool embedded, QWidget* parent = nullptr);
    ~HistoryList() override;

    /// Shows `entries` (rows are rebuilt only when they or the language differ) and follows
    /// `targetIndex`: a target other than the last one is scrolled to after this frame's layout.
    void setState(const QList<NowPlayingHistoryEntry>& entries, const QString& query,
                  const AppLocalizations& texts, std::optional<qint64> targetIndex);

    /// Animates the list to row `index` (260 ms, ease-out cubic); beyond the end stops at the
    /// end. Embedded, the list has no room of its own to scroll and nothing moves.
    void scrollToTarget(qint64 index);

    bool isEmbedded() const { return embedded_; }
    qsizetype rowCount() const { return entries_.size(); }
    /// The row at `index`, or nullptr when it has not come into view yet.
    HistoryTile* tile(qsizetype index) const;
    qsizetype builtRowCount() const;
    /// Shown instead of the rows while there are no entries.
    EmptyHistoryState* emptyState() const { return empty_; }
    /// The list's own scroller; nullptr when embedded.
    QScrollArea* scrollArea() const;

    const std::optional<qint64>& lastTargetIndex() const { return lastTargetIndex_; }
    /// Scrolls started so far, and the offset the last one went to.
    int scrollsStarted() const { return scrollsStarted_; }
    double lastScrollOffset() const { return lastScrollOffset_; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int rowHeight() const;
    /// Row `index`'s top less a little of the row above, and 0 when negative.
    double targetOffset(qint64 index) const;
    int contentHeight() const;
    /// The embedded list's height: all rows, or the empty line.
    int embeddedHeight() const;
    void updateRows(const AppLocalizations& texts);
    void placeRows();
    /// `drawn`: covers rows have drawn, by URL, for new rows to show at once.
    void buildVisibleRows(const QHash<QUrl, QPixmap>& drawn = {});

    CoverImageLoader& images_;
    const bool embedded_;
    BouncingScrollArea* scrollArea_ = nullptr;
    QWidget* rows_;
    EmptyHistoryState* empty_;
    QList<NowPlayingHistoryEntry> entries_;
    QString localeName_;
    // One slot per entry; nullptr until the row has been in view.
    QList<HistoryTile*> tiles_;
    std::optional<qint64> lastTargetIndex_;
    int scrollsStarted_ = 0;
    double lastScrollOffset_ = 0;
};
