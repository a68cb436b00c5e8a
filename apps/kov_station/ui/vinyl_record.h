#pragma once

#include <QImage>
#include <QPixmap>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>

class CoverImageLoader;

/// The spinning record: a disc of 0.66 × the shorter side of the widget (at most 420), centred,
/// turning clockwise once every 6.2 s while spinning. Everything that does not change from frame
/// to frame is rendered once into pixmaps, so a frame is two pixmap draws, one of them rotated.
class VinylRecord final : public QWidget {
    Q_OBJECT
public:
    static constexpr int periodMs = 6200;

    VinylRecord(CoverImageLoader& images, QWidget* parent = nullptr);

    void setSpinning(bool spinning);
    bool isSpinning() const { return spinning_; }
    void setCoverUrl(std::optional<QUrl> url);
    const std::optional<QUrl>& coverUrl() const { return coverUrl_; }
    /// Radians, clockwise from the rest position.
    double angle() const;
    /// The animation runs: spinning, and shown.
    bool isAnimating() const { return turn_.state() == QAbstractAnimation::Running; }

    /// The disc's diameter for a widget of `size`.
    static double diameterFor(const QSizeF& size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateAnimation();
    void onImageFinished(const QUrl& url);
    QRectF discRect() const;
    /// The rectangle a frame repaints: the disc and its hairline ring.
    QRect frameRect() const;
    void renderCaches();

    CoverImageLoader& images_;
    bool spinning_ = false;
    std::optional<QUrl> coverUrl_;
    // Kept while the URL is shown: the loader may drop its copy.
    QImage cover_;
    QVariantAnimation turn_;
    /// The turn's position in [0, 1) while it stands still.
    double restingValue_ = 0;

    QPixmap shadow_;
    QPixmap face_;
    /// What the cached pixmaps were rendered for.
    QSize cachedSize_;
    qreal cachedRatio_ = 0;
    bool cachedWithCover_ = false;
    QUrl cachedCover_;
};
