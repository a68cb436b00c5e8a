#include "ui/history_artwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

#include "app/app_theme.h"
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

void HistoryArtwork::setCoverUrl(const std::optional<QUrl>& url) {
    if (coverUrl_ == url) {
        return;
    }
    coverUrl_ = url;
    scaledCover_ = QPixmap();
    if (coverUrl_ && coverUrl_->isValid()) {
        images_.request(*coverUrl_);
    }
    update();
}

void HistoryArtwork::setSide(double side) {
    if (side_ == side) {
        return;
    }
    side_ = side;
    scaledCover_ = QPixmap();
    const int pixels = static_cast<int>(std::ceil(side));
    setFixedSize(pixels, pixels);
    update();
}

bool HistoryArtwork::showsCover() const {
    return coverUrl_ && images_.status(*coverUrl_) == CoverImageLoader::Status::loaded &&
           !images_.image(*coverUrl_).isNull();
}

double HistoryArtwork::logoInset(double side) {
    return std::max(0.16 * side, 5.0);
}

void HistoryArtwork::onImageFinished(const QUrl& url) {
    if (coverUrl_ == url) {
        scaledCover_ = QPixmap();
        update();
    }
}

void HistoryArtwork::paintEvent(QPaintEvent*) {
    if (side_ <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, side_, side_);
    QPainterPath clip;
    clip.addRoundedRect(square, cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    painter.fillRect(square, fill);

    const qreal ratio = devicePixelRatioF();
    if (showsCover()) {
        const QSize pixels(static_cast<int>(std::ceil(side_ * ratio)),
                           static_cast<int>(std::ceil(side_ * ratio)));
        if (scaledCover_.size() != pixels) {
            const QImage image = images_.image(*coverUrl_);
            const QRectF source = CoverImageLoader::coverSourceRect(image.size(), square.size());
            scaledCover_ = QPixmap::fromImage(
                image.copy(source.toAlignedRect())
                    .scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
        painter.drawPixmap(square, scaledCover_, QRectF(QPointF(0, 0), QSizeF(pixels)));
        return;
    }
    const double inset = logoInset(side_);
    const QRectF logo = square.adjusted(inset, inset, -inset, -inset);
    if (logo.width() <= 0) {
        return;
    }
    const QPixmap pixmap = logoPixmap(static_cast<int>(std::ceil(logo.width() * ratio)));
    painter.drawPixmap(logo, pixmap, QRectF(pixmap.rect()));
}
