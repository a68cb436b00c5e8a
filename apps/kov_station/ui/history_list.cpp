#include "ui/history_list.h"

#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "l10n/app_localizations.h"
#include "ui/bouncing_scroll_area.h"
#include "ui/empty_history_state.h"
#include "ui/history_artwork.h"
#include "ui/history_tile.h"

namespace {

constexpr int rowGap = 10;
constexpr double keepAbove = 24;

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
      rows_(new RowsCanvas(this)),
      empty_(new EmptyHistoryState(this)) {
    rows_->setAutoFillBackground(false);
    rows_->installEventFilter(this);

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
    rows_->hide();
}

HistoryList::~HistoryList() = default;

QScrollArea* HistoryList::scrollArea() const {
    return scrollArea_;
}

double HistoryList::targetOffset(qint64 index) const {
    const double pitch = rowHeight() + rowGap;
    return std::max(static_cast<double>(index) * pitch - keepAbove, 0.0);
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

int HistoryList::contentHeight() const {
    const auto rows = static_cast<int>(entries_.size());
    return rows == 0 ? 0 : rows * rowHeight() + (rows - 1) * rowGap;
}

int HistoryList::embeddedHeight() const {
    return entries_.isEmpty() ? empty_->sizeHint().height() : contentHeight();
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
    if (entries != entries_ || texts.localeName() != localeName_) {
        entries_ = entries;
        localeName_ = texts.localeName();
        updateRows(texts);
    }

    if (!targetIndex) {
        lastTargetIndex_.reset();
    } else if (lastTargetIndex_ != *targetIndex) {
        lastTargetIndex_ = *targetIndex;
        // After this frame's layout, so the rows are in place and the range is known.
        QTimer::singleShot(0, this, [this, index = *targetIndex] { scrollToTarget(index); });
    }
}

void HistoryList::updateRows(const AppLocalizations& texts) {
    const qsizetype count = entries_.size();
    // A new play shifts every row by one: the covers drawn go with their entries, so that no
    // row shows the logo while the loader brings back an image it dropped.
    QHash<QUrl, QPixmap> drawn;
    for (const HistoryTile* tile : std::as_const(tiles_)) {
        if (tile != nullptr && tile->artwork()->showsCover()) {
            drawn.insert(*tile->artwork()->coverUrl(), tile->artwork()->coverRendering());
        }
    }
    while (tiles_.size() > count) {
        delete tiles_.takeLast();
    }
    for (qsizetype i = 0; i < tiles_.size(); ++i) {
        if (tiles_[i] != nullptr) {
            if (const std::optional<QUrl>& url = entries_[i].coverUri()) {
                tiles_[i]->artwork()->setCoverUrl(url, drawn.value(*url));
            }
            tiles_[i]->setEntry(entries_[i], texts);
        }
    }
    tiles_.resize(count, nullptr);

    const bool hasRows = count > 0;
    empty_->setVisible(!hasRows);
    rows_->setVisible(hasRows);
    if (scrollArea_ != nullptr) {
        scrollArea_->setVisible(hasRows);
    }
    static_cast<RowsCanvas*>(rows_)->setContentHeight(contentHeight());
    placeRows();
    buildVisibleRows(drawn);
    if (embedded_) {
        updateGeometry();
    }
}

void HistoryList::placeRows() {
    const int height = rowHeight();
    for (qsizetype i = 0; i < tiles_.size(); ++i) {
        if (HistoryTile* tile = tiles_[i]) {
            tile->setGeometry(0, static_cast<int>(i) * (height + rowGap), rows_->width(), height);
        }
    }
}

void HistoryList::buildVisibleRows(const QHash<QUrl, QPixmap>& drawn) {
    if (entries_.isEmpty()) {
        return;
    }
    const AppLocalizations* texts = AppLocalizations::of(this);
    if (texts == nullptr) {
        return;
    }
    const int height = rowHeight();
    const int pitch = height + rowGap;
    qsizetype first = 0;
    qsizetype last = entries_.size() - 1;
    if (scrollArea_ != nullptr) {
        // One row of margin on either side, so a short scroll finds its rows already there.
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
        if (const std::optional<QUrl>& url = entries_[i].coverUri()) {
            tile->artwork()->setCoverUrl(url, drawn.value(*url));
        }
        tile->setEntry(entries_[i], *texts);
        tile->setGeometry(0, static_cast<int>(i) * pitch, rows_->width(), height);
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
    if (entries_.isEmpty()) {
        return;
    }
    const double offset = targetOffset(index);
    ++scrollsStarted_;
    lastScrollOffset_ = offset;
    if (scrollArea_ != nullptr) {
        scrollArea_->animateTo(static_cast<int>(std::lround(offset)));
    }
}
