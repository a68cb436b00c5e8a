#include "ui/svg_icon.h"

#include <QPainter>

SvgIcon::SvgIcon(const QString& resource, QWidget* parent) : QWidget(parent), renderer_(resource) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SvgIcon::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    if (cache_.size() != pixels) {
        cache_ = QPixmap(pixels);
        cache_.fill(Qt::transparent);
        QPainter render(&cache_);
        render.setRenderHint(QPainter::Antialiasing);
        renderer_.render(&render, QRectF(QPointF(0, 0), QSizeF(pixels)));
        cache_.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, cache_);
}
