/*
 * Shows the cover of one URL in a rounded square. setCoverUrl() drops the old image, requests the
 * new one and tries takeImage() at once; the loader's finished signal for the same URL tries
 * again. paintEvent() draws the pixmap scaledImage() makes on demand, and emptying `scaled_` is
 * what forces a new one.
 */
#include "ui/now_playing_cover_view.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/cover_image_loader.h"
#include "ui/now_playing_fallback_logo.h"

NowPlayingCoverView::NowPlayingCoverView(CoverImageLoader& images, QWidget* parent)
    : QWidget(parent), images_(images) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QObject::connect(&images_, &CoverImageLoader::finished, this, [this](const QUrl& url) {
        // An empty `url_` equals no URL, so takeImage() can dereference it here.
        if (url_ == url) {
            takeImage();
        }
    });
}

void NowPlayingCoverView::takeImage() {
    if (const QImage image = images_.image(*url_); !image.isNull()) {
        image_ = image;
        scaled_ = {};
        update();
    }
}

void NowPlayingCoverView::setCoverUrl(const std::optional<QUrl>& url) {
    if (url_ == url) {
        return;
    }
    url_ = url;
    // Cleared before the request, so the previous cover is not shown under the new URL.
    image_ = {};
    scaled_ = {};
    if (url_) {
        images_.request(*url_);
        takeImage();
    }
    update();
}

QRectF NowPlayingCoverView::square() const {
    const double side = std::min(width(), height());
    return {QPointF((width() - side) / 2, (height() - side) / 2), QSizeF(side, side)};
}

void NowPlayingCoverView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF box = square().adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x14, 0x14, 0x14));
    painter.drawPath(shape);
    painter.save();
    painter.setClipPath(shape);
    // While the image is loading only the dark fill shows; the logo appears when there is no URL
    // or loading is over without an image.
    if (!image_.isNull()) {
        painter.drawPixmap(box.topLeft(), scaledImage(box.size()));
    } else if (!url_ || images_.status(*url_) != CoverImageLoader::Status::loading) {
        NowPlayingFallbackLogo::paint(painter, box);
    }
    painter.restore();
    painter.setPen(QPen(QColor(0x2A, 0x2A, 0x2A), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

const QPixmap& NowPlayingCoverView::scaledImage(const QSizeF& side) {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (side * ratio).toSize();
    // Also catches a resize or a new pixel ratio. A square of 200 gives a box of 199, which at
    // ratio 1.5 is 298.5, rounded to 299 pixels.
    if (scaled_.size() != pixels) {
        scaled_ = QPixmap(pixels);
        scaled_.fill(Qt::transparent);
        QPainter render(&scaled_);
        render.setRenderHint(QPainter::SmoothPixmapTransform);
        render.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), image_,
                         CoverImageLoader::coverSourceRect(image_.size(), QSizeF(pixels)));
        render.end();
        // Set after drawing, so the painter above works in plain pixels.
        scaled_.setDevicePixelRatio(ratio);
    }
    return scaled_;
}
