#include "ui/vinyl_record.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/app_theme.h"
#include "ui/cover_image_loader.h"
#include "ui/soft_glow.h"
#include "ui/ui_colors.h"
#include "ui/vinyl_groove_painter.h"

namespace {

constexpr double maxDiameter = 420;
constexpr double shadowBlur = 60;
constexpr double shadowDrop = 30;
constexpr double shadowOpacity = 0.7;
// Transparent device pixels around the face, so that the texture never wraps into the disc.
constexpr int faceMargin = 2;
constexpr int bandRows = 48;

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

/// A disc's Gaussian-blurred shadow as a radial gradient: no offscreen blur pass needed.
QRadialGradient discShadow(QPointF centre, double radius) {
    const double outer = radius + shadowBlur;
    QRadialGradient gradient(centre, outer);
    const double sigma = shadowBlur / 2;
    constexpr int steps = 16;
    gradient.setColorAt(0, withAlpha(Qt::black, shadowOpacity));
    for (int i = 0; i <= steps; ++i) {
        const double r = radius - shadowBlur + 2 * shadowBlur * i / steps;
        if (r <= 0) {
            continue;
        }
        const double alpha =
            shadowOpacity * 0.5 * std::erfc((r - radius) / (sigma * std::numbers::sqrt2));
        gradient.setColorAt(std::min(r / outer, 1.0), withAlpha(Qt::black, alpha));
    }
    gradient.setColorAt(1, withAlpha(Qt::black, 0));
    return gradient;
}

}  // namespace

VinylRecord::VinylRecord(CoverImageLoader& images, QWidget* parent)
    : QWidget(parent), images_(images) {
    AppTheme::loadAssets();
    turn_.setStartValue(0.0);
    turn_.setEndValue(1.0);
    turn_.setDuration(periodMs);
    turn_.setLoopCount(-1);
    // Only the disc changes from frame to frame.
    connect(&turn_, &QVariantAnimation::valueChanged, this, [this] { update(frameRect()); });
    connect(&images_, &CoverImageLoader::finished, this, &VinylRecord::onImageFinished);
}

double VinylRecord::diameterFor(const QSizeF& size) {
    return std::min(0.66 * std::min(size.width(), size.height()), maxDiameter);
}

double VinylRecord::angle() const {
    const double value = turn_.state() == QAbstractAnimation::Running
                             ? turn_.currentValue().toDouble()
                             : restingValue_;
    return value * 2 * std::numbers::pi;
}

void VinylRecord::setSpinning(bool spinning) {
    if (spinning_ != spinning) {
        spinning_ = spinning;
        updateAnimation();
    }
}

void VinylRecord::setCoverUrl(std::optional<QUrl> url) {
    if (coverUrl_ == url) {
        return;
    }
    coverUrl_ = std::move(url);
    cover_ = {};
    if (coverUrl_) {
        images_.request(*coverUrl_);
        // An image loaded already is taken at once.
        onImageFinished(*coverUrl_);
    }
    update();
}

void VinylRecord::onImageFinished(const QUrl& url) {
    // A failed reload of an image the loader dropped keeps the one the record has.
    if (coverUrl_ != url) {
        return;
    }
    if (const QImage image = images_.image(url); !image.isNull()) {
        cover_ = image;
        update();
    }
}

void VinylRecord::updateAnimation() {
    const bool run = spinning_ && isVisible();
    const bool running = turn_.state() == QAbstractAnimation::Running;
    if (run == running) {
        return;
    }
    if (run) {
        // Continues from where the record stands.
        turn_.start();
        turn_.setCurrentTime(static_cast<int>(std::lround(restingValue_ * periodMs)) % periodMs);
    } else {
        restingValue_ = turn_.currentValue().toDouble();
        turn_.stop();
        update(frameRect());
    }
}

void VinylRecord::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateAnimation();
}

void VinylRecord::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateAnimation();
    // A hidden record (another layout, the cover shown, the window in the tray) need not
    // hold its renderings, a few MB; the next paint makes them again.
    face_ = {};
    shadow_ = {};
    cachedSize_ = {};
}

void VinylRecord::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

QRectF VinylRecord::discRect() const {
    const double d = diameterFor(size());
    return {QPointF((width() - d) / 2, (height() - d) / 2), QSizeF(d, d)};
}

QRect VinylRecord::frameRect() const {
    return discRect().adjusted(-2, -2, 2, 2).toAlignedRect();
}

void VinylRecord::renderCaches() {
    const double d = diameterFor(size());
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(d, d) * ratio).toSize();
    const QImage& cover = cover_;
    const QUrl coverKey = cover.isNull() ? QUrl() : *coverUrl_;
    if (pixels.isEmpty()) {
        face_ = {};
        shadow_ = {};
        return;
    }
    const bool sizeChanged = pixels != cachedSize_ || ratio != cachedRatio_;
    if (!sizeChanged && cachedCover_ == coverKey && cachedWithCover_ == !cover.isNull()) {
        return;
    }
    const double h = d / 2;
    const QPointF c(h, h);

    if (sizeChanged || shadow_.isNull()) {
        // The shadow and the hairline ring, in a box reaching the blur on every side.
        const double margin = shadowBlur + 2;
        const QSizeF box(d + 2 * margin, d + 2 * margin + shadowDrop);
        shadow_ = QPixmap((box * ratio).toSize());
        shadow_.fill(Qt::transparent);
        shadow_.setDevicePixelRatio(ratio);
        QPainter p(&shadow_);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(margin + h, margin + h);
        p.setPen(Qt::NoPen);
        p.setBrush(discShadow(centre + QPointF(0, shadowDrop), h));
        p.drawEllipse(centre + QPointF(0, shadowDrop), h + shadowBlur, h + shadowBlur);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(Qt::white, 0.1), 1));
        p.drawEllipse(centre, h + 0.5, h + 0.5);
    }

    face_ = QPixmap(pixels + QSize(2 * faceMargin, 2 * faceMargin));
    face_.fill(Qt::transparent);
    face_.setDevicePixelRatio(ratio);
    QPainter p(&face_);
    p.translate(faceMargin / ratio, faceMargin / ratio);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath disc;
    disc.addEllipse(c, h, h);
    p.setPen(Qt::NoPen);

    QRadialGradient base(c + QPointF(0.32 * h, -0.28 * h), 0.95 * d);
    base.setColorAt(0, QColor(0x20, 0x1F, 0x22));
    base.setColorAt(1, QColor(0x13, 0x12, 0x14));
    p.setBrush(base);
    p.drawPath(disc);
    if (!cover.isNull()) {
        p.save();
        p.setClipPath(disc);
        const QRectF target(0, 0, d, d);
        p.drawImage(target, cover, CoverImageLoader::coverSourceRect(cover.size(), target.size()));
        p.restore();
    }

    VinylGroovePainter::paint(p, QRectF(0, 0, d, d));

    QRadialGradient sheen(c + QPointF(0.32 * h, 0.26 * h), 0.95 * d);
    sheen.setColorAt(0.1, withAlpha(Qt::white, 0.1));
    sheen.setColorAt(0.42, withAlpha(Qt::white, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sheen);
    p.drawPath(disc);

    const double labelRadius = 0.17 * d;
    QPainterPath label;
    label.addEllipse(c, labelRadius, labelRadius);
    SoftGlow::paint(p, label, withAlpha(Qt::black, 0.75), 12, QPointF(0, 4));
    p.setPen(QPen(withAlpha(Qt::black, 0.75), 3));
    p.setBrush(UiColors::ringYellow);
    p.drawPath(label);
    const double inset = 0.05 * d;
    const QRectF logo =
        QRectF(c.x() - labelRadius, c.y() - labelRadius, 2 * labelRadius, 2 * labelRadius)
            .adjusted(inset, inset, -inset, -inset);
    QSvgRenderer(QStringLiteral(":/icons/radio_kov_logo_black.svg")).render(&p, logo);
    p.end();
    // Drawn in device pixels by paintEvent().
    face_.setDevicePixelRatio(1);

    cachedSize_ = pixels;
    cachedRatio_ = ratio;
    cachedCover_ = coverKey;
    cachedWithCover_ = !cover.isNull();
}

void VinylRecord::paintEvent(QPaintEvent* event) {
    renderCaches();
    if (face_.isNull()) {
        return;
    }
    const QRectF disc = discRect();
    const double radius = disc.width() / 2;
    const double margin = shadowBlur + 2;
    const double degrees = angle() * 180 / std::numbers::pi;
    const QRect frame = frameRect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRegion outside = event->region().subtracted(frame);
    if (!outside.isEmpty()) {
        // The shadow's blur beyond the disc: only on full repaints, the frames do not reach it.
        painter.setClipRegion(outside);
        painter.drawPixmap(disc.topLeft() - QPointF(margin, margin), shadow_);
    }
    // Drawn in bands of few rows: Qt hands larger transformed fills to its thread pool, whose
    // hand-offs cost more than they save at this size; each band is also cut to the disc's
    // width there, so the transparent corners of the face are not fetched.
    const int bands = std::max(1, (frame.height() + bandRows - 1) / bandRows);
    for (int band = 0; band < bands; ++band) {
        const int top = frame.top() + frame.height() * band / bands;
        const int bottom = frame.top() + frame.height() * (band + 1) / bands;
        const QRect rows(frame.left(), top, frame.width(), bottom - top);
        if (!event->region().intersects(rows)) {
            continue;
        }
        painter.resetTransform();
        painter.setClipRect(rows);
        painter.drawPixmap(disc.topLeft() - QPointF(margin, margin), shadow_);

        const double nearest = std::clamp(disc.center().y(), double(top), double(bottom));
        const double dy = nearest - disc.center().y();
        const double half = std::sqrt(std::max(0.0, radius * radius - dy * dy)) + 2;
        painter.setClipRect(QRectF(disc.center().x() - half, top, 2 * half, bottom - top));
        painter.translate(disc.center());
        painter.rotate(degrees);
        painter.scale(1 / cachedRatio_, 1 / cachedRatio_);
        painter.drawPixmap(QPointF(-face_.width() / 2.0, -face_.height() / 2.0), face_);
    }
}
