#include "ui/history_list.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QListView>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <algorithm>

#include "l10n/app_localizations.h"
#include "ui/bouncing_scroll_area.h"
#include "ui/empty_history_state.h"
#include "ui/history_list_model.h"
#include "ui/history_row_delegate.h"
#include "ui/history_tile.h"
#include "ui/track_menu.h"

namespace {

constexpr int rowGap = 10;
// How much of the row above a jump target stays in view.
constexpr int keepAbove = 24;

/// The rows' view, exactly as tall as the rows: it never scrolls itself. Its spacing puts half
/// the gap around every row; the viewport reaches that far past the view's edges, so the rows
/// fill the view's width and the first one starts at its top.
class RowsView final : public QListView {
public:
    explicit RowsView(QWidget* parent = nullptr) : QListView(parent) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSpacing(rowGap / 2);
        setViewportMargins(-rowGap / 2, -rowGap / 2, -rowGap / 2, -rowGap / 2);
        setUniformItemSizes(true);
        setResizeMode(QListView::Adjust);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setFocusPolicy(Qt::NoFocus);
        // Rows ignore the mouse: wheel and drags reach the scroller around the view.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
    }

    void setContentHeight(int height) {
        if (height_ != height) {
            height_ = height;
            updateGeometry();
        }
    }
    QSize sizeHint() const override { return {0, height_}; }
    QSize minimumSizeHint() const override { return {0, height_}; }

private:
    int height_ = 0;
};

}  // namespace

HistoryList::HistoryList(CoverImageLoader& images, LinkOpener& links, bool embedded,
                         QWidget* parent)
    : QWidget(parent),
      links_(links),
      embedded_(embedded),
      model_(new HistoryListModel(this)),
      delegate_(new HistoryRowDelegate(images, this)),
      view_(new RowsView(this)),
      empty_(new EmptyHistoryState(this)) {
    view_->setItemDelegate(delegate_);
    view_->setModel(model_);
    view_->installEventFilter(this);

    connect(model_, &HistoryListModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { onRowsInserted(first, last); });
    connect(model_, &HistoryListModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { onRowsRemoved(first, last); });
    connect(model_, &HistoryListModel::modelReset, this, &HistoryList::onModelReset);
    connect(model_, &HistoryListModel::dataChanged, this, &HistoryList::onDataChanged);
    connect(delegate_, &HistoryRowDelegate::coverChanged, view_->viewport(),
            qOverload<>(&QWidget::update));

    if (embedded_) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    } else {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        scrollArea_ = new BouncingScrollArea(BouncingScrollArea::Ends::SpringBack, this);
        scrollArea_->setFrameShape(QFrame::NoFrame);
        scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollArea_->setWidgetResizable(true);
        scrollArea_->viewport()->setAutoFillBackground(false);
        // The same thin console bar as the compact page.
        scrollArea_->verticalScrollBar()->setStyleSheet(QStringLiteral(
            "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
            "QScrollBar::handle:vertical { background: #3A3A3A; border-radius: 3px; "
            "min-height: 32px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
        scrollArea_->setWidget(view_);
        // setWidget() turns the background on; the panel's gradient must show through.
        view_->setAutoFillBackground(false);
        connect(scrollArea_->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this] { prepareVisibleRows(); });
        scrollArea_->viewport()->installEventFilter(this);
        scrollArea_->hide();
    }
    layoutRows();
}

HistoryList::~HistoryList() = default;

void HistoryList::contextMenuEvent(QContextMenuEvent* event) {
    // The rows let the mouse through to the scroller, and the event comes up to the list from
    // there; the tile under the pointer is found in the view's own coordinates.
    const QModelIndex index = view_->isVisible()
                                  ? view_->indexAt(view_->viewport()->mapFrom(this, event->pos()))
                                  : QModelIndex();
    if (!index.isValid() || index.row() >= model_->entries().size()) {
        event->ignore();
        return;
    }
    const NowPlaying& playing = model_->entries().at(index.row()).nowPlaying();
    if (TrackMenu::popUp(this, event->globalPos(), playing.artist(), playing.title(), links_) ==
        nullptr) {
        event->ignore();
    }
}

QScrollArea* HistoryList::scrollArea() const {
    return scrollArea_;
}

QWidget* HistoryList::rowsWidget() const {
    return view_;
}

qsizetype HistoryList::rowCount() const {
    return model_->rowCount();
}

bool HistoryList::hasBeenInView(qsizetype index) const {
    return index >= 0 && index < beenInView_.size() && beenInView_[index];
}

qsizetype HistoryList::rowsBeenInView() const {
    return beenInView_.count(true);
}

bool HistoryList::showsCover(qsizetype index) const {
    const QUrl url = coverUrl(index);
    return url.isValid() && !delegate_->cover(url).isNull();
}

int HistoryList::rowHeight() const {
    return HistoryTile::rowHeight(font());
}

QRect HistoryList::rowRect(qsizetype index) const {
    if (index < 0 || index >= rowCount()) {
        return {};
    }
    // The view's viewport reaches past its edges; the row as it lies in the view itself.
    return view_->visualRect(model_->index(static_cast<int>(index)))
        .translated(view_->viewport()->pos());
}

int HistoryList::contentHeight() const {
    const auto rows = static_cast<int>(rowCount());
    return rows == 0 ? 0 : rows * rowHeight() + (rows - 1) * rowGap;
}

int HistoryList::embeddedHeight() const {
    return rowCount() == 0 ? empty_->sizeHint().height() : contentHeight();
}

bool HistoryList::hasHeightForWidth() const {
    return embedded_;
}

int HistoryList::heightForWidth(int) const {
    return embedded_ ? embeddedHeight() : -1;
}

QSize HistoryList::sizeHint() const {
    if (embedded_) {
        return {0, embeddedHeight()};
    }
    return QWidget::sizeHint();
}

QSize HistoryList::minimumSizeHint() const {
    if (embedded_) {
        return {0, embeddedHeight()};
    }
    return QWidget::minimumSizeHint();
}

void HistoryList::setState(const QList<NowPlayingHistoryEntry>& entries, const QString& query,
                           const AppLocalizations& texts, std::optional<qint64> targetIndex) {
    empty_->setQuery(query, texts);
    model_->setEntries(entries, texts);

    if (!targetIndex) {
        lastTargetIndex_.reset();
    } else if (lastTargetIndex_ != *targetIndex) {
        lastTargetIndex_ = *targetIndex;
        // After this frame's layout, so the rows are in place and the range is known.
        QTimer::singleShot(0, this, [this, index = *targetIndex] { scrollToTarget(index); });
    }
}

void HistoryList::onRowsInserted(int first, int last) {
    // A new play shifts the rows down; covers are kept by URL, so each drawn cover goes with
    // its play and no row shows the logo while the loader brings back an image it dropped.
    beenInView_.insert(first, last - first + 1, false);
    layoutRows();
    prepareVisibleRows();
}

void HistoryList::onRowsRemoved(int first, int last) {
    beenInView_.remove(first, last - first + 1);
    layoutRows();
    keepShownCovers();
    prepareVisibleRows();
}

void HistoryList::onModelReset() {
    // Other plays in the rows: a cover drawn before stays with its URL for the row showing it.
    beenInView_.resize(rowCount(), false);
    layoutRows();
    keepShownCovers();
    prepareRowsBeenInView();
    prepareVisibleRows();
}

void HistoryList::onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
    for (int i = topLeft.row(); i <= bottomRight.row(); ++i) {
        if (hasBeenInView(i)) {
            prepareCover(i);
        }
    }
    keepShownCovers();
}

QUrl HistoryList::coverUrl(qsizetype index) const {
    if (index < 0 || index >= rowCount()) {
        return {};
    }
    return model_->index(static_cast<int>(index)).data(HistoryListModel::CoverUrlRole).toUrl();
}

void HistoryList::prepareCover(qsizetype index) {
    const QUrl url = coverUrl(index);
    if (url.isValid()) {
        delegate_->prepareCover(url, HistoryTile::artworkSide(view_->width()),
                                view_->devicePixelRatioF());
    }
}

void HistoryList::keepShownCovers() {
    QSet<QUrl> urls;
    for (int i = 0; i < rowCount(); ++i) {
        urls.insert(coverUrl(i));
    }
    delegate_->keepCovers(urls);
}

void HistoryList::layoutRows() {
    const bool hasRows = rowCount() > 0;
    empty_->setVisible(!hasRows);
    view_->setVisible(hasRows);
    if (scrollArea_ != nullptr) {
        scrollArea_->setVisible(hasRows);
    }
    static_cast<RowsView*>(view_)->setContentHeight(contentHeight());
    if (embedded_) {
        updateGeometry();
    }
}

void HistoryList::prepareVisibleRows() {
    if (beenInView_.isEmpty()) {
        return;
    }
    qsizetype first = 0;
    qsizetype last = beenInView_.size() - 1;
    if (scrollArea_ != nullptr) {
        // One row of margin on either side, so a short scroll finds its covers already there.
        const int pitch = rowHeight() + rowGap;
        const int top = scrollArea_->verticalScrollBar()->value();
        const int bottom = top + std::max(scrollArea_->viewport()->height(), pitch);
        first = std::max<qsizetype>(0, top / pitch - 1);
        last = std::min<qsizetype>(last, bottom / pitch + 1);
    }
    for (qsizetype i = first; i <= last; ++i) {
        if (!beenInView_[i]) {
            beenInView_[i] = true;
            prepareCover(i);
        }
    }
}

void HistoryList::prepareRowsBeenInView() {
    for (qsizetype i = 0; i < beenInView_.size(); ++i) {
        if (beenInView_[i]) {
            prepareCover(i);
        }
    }
}

void HistoryList::resizeEvent(QResizeEvent*) {
    // Children are placed by hand: a layout here would answer the height-for-width question
    // instead of heightForWidth() below.
    QWidget* body = scrollArea_ != nullptr ? static_cast<QWidget*>(scrollArea_) : view_;
    body->setGeometry(rect());
    empty_->setGeometry(0, 0, width(), empty_->sizeHint().height());
}

bool HistoryList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == view_) {
            // Every cover shown so far is needed at the new size.
            prepareRowsBeenInView();
        }
        prepareVisibleRows();
    }
    return QWidget::eventFilter(watched, event);
}

void HistoryList::scrollToTarget(qint64 index) {
    if (rowCount() == 0) {
        return;
    }
    // Past the last row the list goes to its end.
    const QRect row = rowRect(index);
    const int offset = row.isNull() ? contentHeight() : std::max(row.top() - keepAbove, 0);
    ++scrollsStarted_;
    lastScrollOffset_ = offset;
    if (scrollArea_ != nullptr) {
        scrollArea_->animateTo(offset);
    }
}
