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
class HistoryListModel;
class HistoryTile;
class QScrollArea;

/// The played tracks, one HistoryTile per row of its HistoryListModel with a gap of 10, or the
/// EmptyHistoryState. Standing alone it scrolls by itself, springs back when pulled past either
/// end and builds rows as they come into view; embedded it builds every row and is as tall as
/// all of them, so the page around it scrolls. A new jump target is scrolled to once.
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
    /// The rows shown; setState() is what changes it.
    HistoryListModel* model() const { return model_; }
    qsizetype rowCount() const;
    /// Where row `index` lies in rowsWidget(), built or not; null past the last row.
    QRect rowRect(qsizetype index) const;
    /// The widget the rows lie in: the scroll area's content, or embedded, one filling the list.
    QWidget* rowsWidget() const { return rows_; }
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
    int contentHeight() const;
    /// The embedded list's height: all rows, or the empty line.
    int embeddedHeight() const;
    /// Follows the model's row count: the empty state, the canvas's height, the rows' places.
    void layoutRows();
    void placeRows();
    /// `drawn`: covers rows have drawn, by URL, for new rows to show at once; without it a
    /// new row looks for its cover among the rows built.
    void buildVisibleRows(const QHash<QUrl, QPixmap>& drawn = {});
    /// A built row's rendering of the cover at `url`; null when no row shows it.
    QPixmap drawnCover(const QUrl& url) const;
    /// The covers built rows have drawn, by URL.
    QHash<QUrl, QPixmap> drawnCovers() const;
    void showRow(HistoryTile* tile, int row, const QHash<QUrl, QPixmap>& drawn);

    void onRowsInserted(int first, int last);
    void onRowsRemoved(int first, int last);
    void onModelReset();
    void onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);

    CoverImageLoader& images_;
    const bool embedded_;
    HistoryListModel* model_;
    BouncingScrollArea* scrollArea_ = nullptr;
    QWidget* rows_;
    EmptyHistoryState* empty_;
    // Covers drawn before a reset, for the rows after it.
    QHash<QUrl, QPixmap> drawnBeforeReset_;
    // One slot per row of the model; nullptr until the row has been in view.
    QList<HistoryTile*> tiles_;
    std::optional<qint64> lastTargetIndex_;
    int scrollsStarted_ = 0;
    double lastScrollOffset_ = 0;
};
