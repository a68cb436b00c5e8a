/*
 * Paints one rounded square for a history row: a dark ground, then either the cover or the station
 * logo, inset and drawn from a pixmap that is rendered once per pixel size and kept in
 * QPixmapCache.
 */
#include "ui/history_artwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

#include "ui/app_theme.h"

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

// 16 % of the side, but at least 5: a side of 50 gives 8, a side of 20 gives 5 instead of 3.2.
double HistoryArtwork::logoInset(double side) {
    return std::max(0.16 * side, 5.0);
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
        // The whole cover is stretched over the square, so a cover that is not square must be
        // cropped before it gets here.
        painter.drawPixmap(square, cover, QRectF(cover.rect()));
    } else {
        const double inset = logoInset(side);
        const QRectF logo = square.adjusted(inset, inset, -inset, -inset);
        // With the minimum inset of 5 on both edges, a side of 10 or less leaves no room for the
        // logo.
        if (logo.width() > 0) {
            // Rendered in device pixels to stay sharp: side 50 at ratio 1.5 leaves a logo 34 wide,
            // so 51 pixels.
            const QPixmap pixmap =
                logoPixmap(static_cast<int>(std::ceil(logo.width() * pixelRatio)));
            painter.drawPixmap(logo, pixmap, QRectF(pixmap.rect()));
        }
    }
    painter.restore();
}
