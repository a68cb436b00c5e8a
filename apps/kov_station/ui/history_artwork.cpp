#include "ui/history_artwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

#include "ui/app_theme.h"
#include "ui/cover_image_loader.h"

namespace {

constexpr double cornerRadius = 6;
const QColor fill{0x1B, 0x1B, 0x1B};

// Every row draws the same logo at the same few sizes; render each size once.
QPixmap logoPixmap(int pixels) {
    const QString key = QStringLiteral("history-artwork-logo-%1").arg(pixels);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        return cached;
    }
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/icons/radio_kov_logo.svg"));
    QPainter render(&pixmap);
    render.setRenderHint(QPainter::Antialiasing);
    renderer.render(&render, QRectF(0, 0, pixels, pixels));
    render.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace

HistoryArtwork::HistoryArtwork(CoverImageLoader& images, QWidget* parent)
    : QWidget(parent), images_(images) {
    AppTheme::loadAssets();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&images_, &CoverImageLoader::finished, this, &HistoryArtwork::onImageFinished);
}

void HistoryArtwork::setCoverUrl(const std::optional<QUrl>& url, const QPixmap& drawn) {
    if (coverUrl_ == url) {
        return;
    }
    coverUrl_ = url;
    cover_ = url ? drawn : QPixmap();
    refreshCover();
    update();
}

void HistoryArtwork::setSide(double side) {
    if (side_ == side) {
        return;
    }
    side_ = side;
    const int pixels = static_cast<int>(std::ceil(side));
    setFixedSize(pixels, pixels);
    refreshCover();
    update();
}

double HistoryArtwork::logoInset(double side) {
    return std::max(0.16 * side, 5.0);
}

QSize HistoryArtwork::coverPixels() const {
    const int pixels = static_cast<int>(std::ceil(side_ * devicePixelRatioF()));
    return {pixels, pixels};
}

bool HistoryArtwork::renderCover() {
    const QImage image = coverUrl_ ? images_.image(*coverUrl_) : QImage();
    if (image.isNull() || side_ <= 0) {
        return false;
    }
    const QRectF source = CoverImageLoader::coverSourceRect(image.size(), QSizeF(side_, side_));
    cover_ = QPixmap::fromImage(
        image.copy(source.toAlignedRect())
            .scaled(coverPixels(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return true;
}

void HistoryArtwork::refreshCover() {
    if (!coverUrl_ || !coverUrl_->isValid() ||
        (!cover_.isNull() && cover_.size() == coverPixels())) {
        return;
    }
    if (!renderCover()) {
        // Not laid out yet, loading, or dropped: the image comes (back) through
        // onImageFinished(), and until then an old rendering, stretched, stands in for it.
        images_.request(*coverUrl_);
    }
}

void HistoryArtwork::onImageFinished(const QUrl& url) {
    // A failed reload of a dropped image keeps the rendering the row has.
    if (coverUrl_ == url && renderCover()) {
        update();
    }
}

void HistoryArtwork::paintEvent(QPaintEvent*) {
    if (side_ <= 0) {
        return;
    }
    if (cover_.size() != coverPixels()) {
        // The screen's pixel ratio changed.
        refreshCover();
    }
    QPainter painter(this);
    paintSquare(painter, QPoint(0, 0), side_, cover_, devicePixelRatioF());
}

void HistoryArtwork::paintSquare(QPainter& painter, QPoint at, double side, const QPixmap& cover,
                                 qreal pixelRatio) {
    if (side <= 0) {
        return;
    }
    painter.save();
    painter.translate(at);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, side, side);
    QPainterPath clip;
    clip.addRoundedRect(square, cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    painter.fillRect(square, fill);
    if (!cover.isNull()) {
        painter.drawPixmap(square, cover, QRectF(cover.rect()));
    } else {
        const double inset = logoInset(side);
        const QRectF logo = square.adjusted(inset, inset, -inset, -inset);
        if (logo.width() > 0) {
            const QPixmap pixmap =
                logoPixmap(static_cast<int>(std::ceil(logo.width() * pixelRatio)));
            painter.drawPixmap(logo, pixmap, QRectF(pixmap.rect()));
        }
    }
    painter.restore();
}
