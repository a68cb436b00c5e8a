#pragma once

#include <QPixmap>
#include <QUrl>
#include <QWidget>
#include <optional>

class CoverImageLoader;
class QPainter;

/// A history row's square picture: the cover at its URL, or the station logo when there is
/// none or it cannot be loaded. Corners of radius 6 clip the content.
class HistoryArtwork final : public QWidget {
    Q_OBJECT
public:
    explicit HistoryArtwork(CoverImageLoader& images, QWidget* parent = nullptr);

    /// Asks the loader for `url` at once; the square repaints when it arrives. `drawn`: the
    /// rendering another row made of the same cover, shown at once instead.
    void setCoverUrl(const std::optional<QUrl>& url, const QPixmap& drawn = {});
    const std::optional<QUrl>& coverUrl() const { return coverUrl_; }
    /// The side of the square; the widget takes the whole pixels around it.
    void setSide(double side);
    double side() const { return side_; }

    /// The cover has loaded and is drawn instead of the logo.
    bool showsCover() const { return !cover_.isNull(); }
    /// The cover as drawn; null while the logo shows.
    const QPixmap& coverRendering() const { return cover_; }
    /// How far the logo keeps from every edge of a square of side `side`.
    static double logoInset(double side);
    /// Paints the square of side `side` with its top left at `at` (whole pixels): `cover`
    /// (scaled for `pixelRatio`) or, when null, the logo.
    static void paintSquare(QPainter& painter, QPoint at, double side, const QPixmap& cover,
                            qreal pixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onImageFinished(const QUrl& url);
    QSize coverPixels() const;
    /// Renders the cover for the current side from the loader's image; false when the loader
    /// does not hold it (now).
    bool renderCover();
    /// Makes the rendering match the side, loading the image again if the loader dropped it.
    void refreshCover();

    CoverImageLoader& images_;
    std::optional<QUrl> coverUrl_;
    double side_ = 0;
    // The cover scaled for the side, so a repaint only blits. The row keeps this small copy
    // rather than the image: the loader may drop its image while the row still shows it.
    QPixmap cover_;
};
