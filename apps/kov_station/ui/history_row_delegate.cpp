/*
 * Paints history rows from the model's roles and keeps one scaled pixmap per cover URL.
 * prepareCover() records the wanted size, then renders from the loader's image or requests it;
 * when the loader reports the URL finished, onImageFinished() renders with the recorded size. Both
 * announce a new rendering through coverChanged(). paint() reads the stored renderings and leaves
 * a size mismatch to the event loop. Entries come from prepareCover() and go through keepCovers().
 */
#include "ui/history_row_delegate.h"

#include <QPainter>
#include <QTimer>
#include <cmath>

#include "ui/app_theme.h"
#include "ui/cover_image_loader.h"
#include "ui/history_artwork.h"
#include "ui/history_list_model.h"
#include "ui/history_tile.h"

HistoryRowDelegate::HistoryRowDelegate(CoverImageLoader& images, QObject* parent)
    : QStyledItemDelegate(parent), images_(images) {
    // The logo rows show without a cover.
    AppTheme::loadAssets();
    connect(&images_, &CoverImageLoader::finished, this, &HistoryRowDelegate::onImageFinished);
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The view makes each row as wide as itself.
    return {0, HistoryTile::rowHeight(option.font)};
}

void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const QRect rect = option.rect;
    HistoryTile::paintRow(*painter, rect, option.font,
                          {index.data(HistoryListModel::ArtistRole).toString(),
                           index.data(HistoryListModel::TitleRole).toString(),
                           index.data(HistoryListModel::TimeRole).toString(),
                           index.data(HistoryListModel::LikedRole).toBool()});
    const qreal ratio = painter->device()->devicePixelRatioF();
    const double side = HistoryTile::artworkSide(rect.width());
    const QUrl url = index.data(HistoryListModel::CoverUrlRole).toUrl();
    const auto it = covers_.constFind(url);
    // A URL without an entry schedules nothing and paints with a null pixmap. The test uses the
    // wanted size, not the rendering's own: once prepareCover() has stored the new size, further
    // paints stop scheduling, even while the image is still loading.
    if (it != covers_.cend() && it->pixels != pixelsFor(side, ratio)) {
        // Drawn for another screen's pixel ratio: the rendering stands in, stretched, until
        // one for this ratio is made after the paint.
        QTimer::singleShot(0, const_cast<HistoryRowDelegate*>(this), [this, url, side, ratio] {
            const_cast<HistoryRowDelegate*>(this)->prepareCover(url, side, ratio);
        });
    }
    HistoryArtwork::paintSquare(*painter,
                                rect.topLeft() + HistoryTile::artworkPosition(rect.size()), side,
                                it != covers_.cend() ? it->rendering : QPixmap(), ratio);
}

QSize HistoryRowDelegate::pixelsFor(double side, qreal pixelRatio) {
    // Rounded up, so a side of 50 at ratio 1.25 (62.5) gives 63 pixels.
    const int pixels = static_cast<int>(std::ceil(side * pixelRatio));
    return {pixels, pixels};
}

QPixmap HistoryRowDelegate::cover(const QUrl& url) const {
    const auto it = covers_.constFind(url);
    return it == covers_.cend() ? QPixmap() : it->rendering;
}

void HistoryRowDelegate::prepareCover(const QUrl& url, double side, qreal pixelRatio) {
    if (!url.isValid() || side <= 0) {
        return;
    }
    // Creates the entry when there is none: onImageFinished() ignores URLs without one, so it must
    // exist before the request, with its size filled in.
    Cover& cover = covers_[url];
    cover.side = side;
    cover.pixels = pixelsFor(side, pixelRatio);
    if (!cover.rendering.isNull() && cover.rendering.size() == cover.pixels) {
        return;
    }
    if (render(url, cover)) {
        Q_EMIT coverChanged(url);
    } else {
        // Not loaded yet, or dropped: the image comes (back) through onImageFinished().
        images_.request(url);
    }
}

void HistoryRowDelegate::keepCovers(const QSet<QUrl>& urls) {
    // An image that finishes later for a forgotten URL is ignored, unless prepareCover() has added
    // the URL again.
    covers_.removeIf([&urls](const auto& entry) { return !urls.contains(entry.key()); });
}

bool HistoryRowDelegate::render(const QUrl& url, Cover& cover) const {
    const QImage image = images_.image(url);
    if (image.isNull() || cover.side <= 0) {
        return false;
    }
    const QRectF source =
        CoverImageLoader::coverSourceRect(image.size(), QSizeF(cover.side, cover.side));
    // toAlignedRect() widens the cut to whole pixels, which can leave it slightly off square.
    // Ignoring the aspect ratio still gives exactly `pixels`, the size prepareCover() compares to
    // skip a second rendering.
    cover.rendering = QPixmap::fromImage(
        image.copy(source.toAlignedRect())
            .scaled(cover.pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return true;
}

void HistoryRowDelegate::onImageFinished(const QUrl& url) {
    // A failed reload of a dropped image keeps the rendering there is.
    const auto it = covers_.find(url);
    if (it != covers_.end() && render(url, *it)) {
        Q_EMIT coverChanged(url);
    }
}
