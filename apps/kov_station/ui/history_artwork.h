#pragma once

#include <QPixmap>
#include <QPoint>

class QPainter;

/// A history row's square picture: the cover, or the station logo when there is none or it
/// cannot be loaded. Corners of radius 6 clip the content.
class HistoryArtwork final {
public:
    HistoryArtwork() = delete;

    /// How far the logo keeps from every edge of a square of side `side`.
    static double logoInset(double side);
    /// Paints the square of side `side` with its top left at `at` (whole pixels): `cover`
    /// (scaled for `pixelRatio`) or, when null, the logo.
    static void paintSquare(QPainter& painter, QPoint at, double side, const QPixmap& cover,
                            qreal pixelRatio);
};
