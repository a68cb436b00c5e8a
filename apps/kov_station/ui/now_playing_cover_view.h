#pragma once

#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QUrl>
#include <QWidget>
#include <optional>

class CoverImageLoader;

/// The flat cover: the largest square that fits, rounded, with the image or the station logo.
class NowPlayingCoverView final : public QWidget {
public:
    explicit NowPlayingCoverView(CoverImageLoader& images, QWidget* parent = nullptr);

    void setCoverUrl(const std::optional<QUrl>& url);
    /// The centred square the cover is drawn in; clicks count only inside it.
    QRectF square() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// The image cut to the square once per size, so repaints only blit it.
    const QPixmap& scaledImage(const QSizeF& side);

    /// Takes the loader's image of the URL when it has one; keeps the one taken otherwise.
    void takeImage();

    CoverImageLoader& images_;
    std::optional<QUrl> url_;
    // Kept while the URL is shown: the loader may drop its copy.
    QImage image_;
    QPixmap scaled_;
};
