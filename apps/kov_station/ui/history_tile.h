#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

/// How a played track looks in the history list: the artwork, then the artist (with a heart
/// when liked), the title and the time of the play, in a rounded box.
class HistoryTile final {
public:
    HistoryTile() = delete;

    /// (rowWidth − 20) × 0.22, kept between 28 and 50.
    static double artworkSide(double rowWidth);
    /// Where the artwork's whole-pixel square lies in a row of size `row`.
    static QPoint artworkPosition(const QSize& row);
    /// The row's height with the interface font `base`: 84 unless the text needs more.
    static int rowHeight(const QFont& base);

    struct RowTexts {
        QString artist;
        QString title;
        QString time;
        bool liked = false;
    };
    /// Paints a row's box and texts into `rect` (whole pixels) with the interface font
    /// `base`; the artwork goes over it, `artworkSide(rect.width())` square at the left.
    static void paintRow(QPainter& painter, const QRect& rect, const QFont& base,
                         const RowTexts& texts);
};
