#include "ui/history_list.h"

#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "l10n/app_localizations.h"
#include "ui/bouncing_scroll_area.h"
#include "ui/empty_history_state.h"
#include "ui/history_artwork.h"
#include "ui/history_list_model.h"
#include "ui/history_tile.h"

namespace {

constexpr int rowGap = 10;
// How much of the row above a jump target stays in view.
constexpr int keepAbove = 24;

/// The rows' canvas: exactly as tall as the rows, whose places the list decides.
class RowsCanvas final : public QWidget {
public:
    explicit RowsCanvas(QWidget* parent = nullptr) : QWidget(parent) {}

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

HistoryList::HistoryList(CoverImageLoader& images, bool embedded, QWidget* parent)
    : QWidget(parent),
      images_(images),
      embedded_(embedded),
      model_(new HistoryListModel(this)),
      rows_(new RowsCanvas(this)),
      empty_(new EmptyHistoryState(this)) {
    rows_->setAutoFillBackground(false);
    rows_->installEventFilter(this);

    connect(model_, &HistoryListModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { onRowsInserted(first, last); });
    connect(model_, &HistoryListModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { onRowsRemoved(first, last); });
    connect(model_, &HistoryListModel::modelAboutToBeReset, this,
            [this] { drawnBeforeReset_ = drawnCovers(); });
    connect(model_, &HistoryListModel::modelReset, this, &HistoryList::onModelReset);
    connect(model_, &HistoryListModel::dataChanged, this, &HistoryList::onDataChanged);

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
        scrollArea_->setWidget(rows_);
        // setWidget() turns the background on; the panel's gradient must show through.
        rows_->setAutoFillBackground(false);
        connect(scrollArea_->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this] { buildVisibleRows(); });
        scrollArea_->viewport()->installEventFilter(this);
        scrollArea_->hide();
    }
    layoutRows();
}

HistoryList::~HistoryList() = default;

QScrollArea* HistoryList::scrollArea() const {
    return scrollArea_;
}

qsizetype HistoryList::rowCount() const {
    return model_->rowCount();
}

HistoryTile* HistoryList::tile(qsizetype index) const {
    return index >= 0 && index < tiles_.size() ? tiles_[index] : nullptr;
}

qsizetype HistoryList::builtRowCount() const {
    return std::count_if(tiles_.cbegin(), tiles_.cend(),
                         [](const HistoryTile* tile) { return tile != nullptr; });
}

int HistoryList::rowHeight() const {
    return HistoryTile::rowHeight(font());
}

QRect HistoryList::rowRect(qsizetype index) const {
    if (index < 0 || index >= rowCount()) {
        return {};
    }
    const int height = rowHeight();
    return {0, static_cast<int>(index) * (height + rowGap), rows_->width(), height};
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
    // A new play shifts the rows down: each built row moves with its play and keeps the cover
    // it has drawn, so that no row shows the logo while the loader brings back an image it
    // dropped.
    tiles_.insert(first, last - first + 1, nullptr);
    layoutRows();
    buildVisibleRows();
}

void HistoryList::onRowsRemoved(int first, int last) {
    for (int i = first; i <= last; ++i) {
        delete tiles_[i];
    }
    tiles_.remove(first, last - first + 1);
    layoutRows();
    buildVisibleRows();
}

void HistoryList::onModelReset() {
    // Other plays: the built rows show the new ones at their places, and a cover drawn before
    // goes to the row that shows it now.
    const QHash<QUrl, QPixmap> drawn = std::exchange(drawnBeforeReset_, {});
    const qsizetype count = rowCount();
    while (tiles_.size() > count) {
        delete tiles_.takeLast();
    }
    for (qsizetype i = 0; i < tiles_.size(); ++i) {
        if (tiles_[i] != nullptr) {
            showRow(tiles_[i], static_cast<int>(i), drawn);
        }
    }
    tiles_.resize(count, nullptr);
    layoutRows();
    buildVisibleRows(drawn);
}

void HistoryList::onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
    for (int i = topLeft.row(); i <= bottomRight.row(); ++i) {
        if (HistoryTile* tile = this->tile(i)) {
            showRow(tile, i, {});
        }
    }
}

void HistoryList::showRow(HistoryTile* tile, int row, const QHash<QUrl, QPixmap>& drawn) {
    const QModelIndex index = model_->index(row);
    const QUrl url = index.data(HistoryListModel::CoverUrlRole).toUrl();
    if (!url.isEmpty() && tile->artwork()->coverUrl() != url) {
        tile->artwork()->setCoverUrl(url, drawn.contains(url) ? drawn.value(url) : drawnCover(url));
    }
    tile->showRow(index);
}

QPixmap HistoryList::drawnCover(const QUrl& url) const {
    for (const HistoryTile* tile : tiles_) {
        if (tile != nullptr && tile->artwork()->showsCover() &&
            tile->artwork()->coverUrl() == url) {
            return tile->artwork()->coverRendering();
        }
    }
    return {};
}

QHash<QUrl, QPixmap> HistoryList::drawnCovers() const {
    QHash<QUrl, QPixmap> drawn;
    for (const HistoryTile* tile : tiles_) {
        if (tile != nullptr && tile->artwork()->showsCover()) {
            drawn.insert(*tile->artwork()->coverUrl(), tile->artwork()->coverRendering());
        }
    }
    return drawn;
}

void HistoryList::layoutRows() {
    const bool hasRows = rowCount() > 0;
    empty_->setVisible(!hasRows);
    rows_->setVisible(hasRows);
    if (scrollArea_ != nullptr) {
        scrollArea_->setVisible(hasRows);
    }
    static_cast<RowsCanvas*>(rows_)->setContentHeight(contentHeight());
    placeRows();
    if (embedded_) {
        updateGeometry();
    }
}

void HistoryList::placeRows() {
    for (qsizetype i = 0; i < tiles_.size(); ++i) {
        if (HistoryTile* tile = tiles_[i]) {
            tile->setGeometry(rowRect(i));
        }
    }
}

void HistoryList::buildVisibleRows(const QHash<QUrl, QPixmap>& drawn) {
    if (tiles_.isEmpty()) {
        return;
    }
    qsizetype first = 0;
    qsizetype last = tiles_.size() - 1;
    if (scrollArea_ != nullptr) {
        // One row of margin on either side, so a short scroll finds its rows already there.
        const int pitch = rowHeight() + rowGap;
        const int top = scrollArea_->verticalScrollBar()->value();
        const int bottom = top + std::max(scrollArea_->viewport()->height(), pitch);
        first = std::max<qsizetype>(0, top / pitch - 1);
        last = std::min<qsizetype>(last, bottom / pitch + 1);
    }
    for (qsizetype i = first; i <= last; ++i) {
        if (tiles_[i] != nullptr) {
            continue;
        }
        auto* tile = new HistoryTile(images_, rows_);
        showRow(tile, static_cast<int>(i), drawn);
        tile->setGeometry(rowRect(i));
        tile->show();
        tiles_[i] = tile;
    }
}

void HistoryList::resizeEvent(QResizeEvent*) {
    // Children are placed by hand: a layout here would answer the height-for-width question
    // instead of heightForWidth() below.
    QWidget* body = scrollArea_ != nullptr ? static_cast<QWidget*>(scrollArea_) : rows_;
    body->setGeometry(rect());
    empty_->setGeometry(0, 0, width(), empty_->sizeHint().height());
}

bool HistoryList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == rows_) {
            placeRows();
        }
        buildVisibleRows();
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
