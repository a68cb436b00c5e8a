/*
 * Paints a dark fill with the logo centred at a fixed 160 × 160, as a widget of its own or into
 * another painter's box. Both ways go through the static paint(), which shares the rendered logo
 * through QPixmapCache.
 */
#include "ui/now_playing_fallback_logo.h"

#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include "ui/app_theme.h"

namespace {
constexpr double logoSide = 160;
}

NowPlayingFallbackLogo::NowPlayingFallbackLogo(QWidget* parent) : QWidget(parent) {
    AppTheme::loadAssets();
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void NowPlayingFallbackLogo::paint(QPainter& painter, const QRectF& box) {
    painter.fillRect(box, QColor(0x14, 0x14, 0x14));
    // Rendered once per pixel ratio; the logo is always the same size.
    static const QString resource = QStringLiteral(":/icons/radio_kov_logo.svg");
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    QPixmap logo;
    const QString key = QStringLiteral("kov-fallback-logo-%1").arg(ratio);
    // The cache may drop entries, so a miss can happen again later and renders anew. At ratio 1.5
    // the pixmap is 240 pixels wide and still draws as 160.
    if (!QPixmapCache::find(key, &logo)) {
        logo = QPixmap((QSizeF(logoSide, logoSide) * ratio).toSize());
        logo.fill(Qt::transparent);
        QPainter render(&logo);
        render.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer(resource).render(&render, QRectF(QPointF(0, 0), QSizeF(logo.size())));
        render.end();
        logo.setDevicePixelRatio(ratio);
        QPixmapCache::insert(key, logo);
    }
    // The logo does not shrink: in a box 100 wide it starts 30 left of the edge.
    const QPointF at(box.center().x() - logoSide / 2, box.center().y() - logoSide / 2);
    painter.drawPixmap(at, logo);
}

void NowPlayingFallbackLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect());
}
