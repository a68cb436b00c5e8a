#pragma once

#include <QList>
#include <QWidget>
#include <optional>

#include "history/now_playing_history_entry.h"

class AppLocalizations;
class BouncingScrollArea;
class CoverImageLoader;
class EmptyHistoryState;
class HistoryListModel;
class HistoryRowDelegate;
class LinkOpener;
class QListView;
class QScrollArea;
class QUrl;

/// The played tracks, the rows of its HistoryListModel painted by a HistoryRowDelegate with a
/// gap of 10 in a view as tall as all of them, or the EmptyHistoryState. Standing alone the view
/// scrolls in a scroll area of the list's own that springs back when pulled past either end, and
/// covers are asked for as rows come into view; embedded the list is as tall as all rows, so the
/// page around it scrolls, and every row's cover is asked for. A new jump target is scrolled to
/// once. A right click on a tile opens that track's menu (copy, search through `links`).
class HistoryList final : public QWidget {
    Q_OBJECT
public:
    HistoryList(CoverImageLoader& images, LinkOpener& links, bool embedded,
                QWidget* parent = nullptr);
    ~HistoryList() override;

    /// Shows `entries` and follows `targetIndex`: a target other than the last one is scrolled
    /// to after this frame's layout.
    void setState(const QList<NowPlayingHistoryEntry>& entries, const QString& query,
                  const AppLocalizations& texts, std::optional<qint64> targetIndex);

    /// Animates the list to row `index` (260 ms, ease-out cubic); beyond the end stops at the
    /// end. Embedded, the list has no room of its own to scroll and nothing moves.
    void scrollToTarget(qint64 index);

    bool isEmbedded() const { return embedded_; }
    /// The rows shown; setState() is what changes it.
    HistoryListModel* model() const { return model_; }
    qsizetype rowCount() const;
    /// Where row `index` lies in rowsWidget(), as the view places it; null past the last row.
    QRect rowRect(qsizetype index) const;
    /// The widget the rows lie in: the view, as tall as all rows.
    QWidget* rowsWidget() const;
    QListView* view() const { return view_; }
    HistoryRowDelegate* delegate() const { return delegate_; }
    /// Whether row `index` has been in view (and its cover asked for).
    bool hasBeenInView(qsizetype index) const;
    qsizetype rowsBeenInView() const;
    /// Whether row `index` draws its cover rather than the logo.
    bool showsCover(qsizetype index) const;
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
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int rowHeight() const;
    int contentHeight() const;
    /// The embedded list's height: all rows, or the empty line.
    int embeddedHeight() const;
    /// Follows the model's row count: the empty state and the view's height.
    void layoutRows();
    QUrl coverUrl(qsizetype index) const;
    /// Gets the cover of row `index` ready for the rows' current width.
    void prepareCover(qsizetype index);
    /// Marks the rows in view (with a row of margin) and gets their covers ready.
    void prepareVisibleRows();
    /// Gets the covers of every row that has been in view ready again, for a new width or
    /// other plays.
    void prepareRowsBeenInView();
    /// Drops the covers of plays no longer shown.
    void keepShownCovers();

    void onRowsInserted(int first, int last);
    void onRowsRemoved(int first, int last);
    void onModelReset();
    void onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);

    LinkOpener& links_;
    const bool embedded_;
    HistoryListModel* model_;
    HistoryRowDelegate* delegate_;
    BouncingScrollArea* scrollArea_ = nullptr;
    QListView* view_;
    EmptyHistoryState* empty_;
    // One flag per row of the model: the row has been in view, so its cover is kept ready.
    QList<bool> beenInView_;
    std::optional<qint64> lastTargetIndex_;
    int scrollsStarted_ = 0;
    double lastScrollOffset_ = 0;
};
