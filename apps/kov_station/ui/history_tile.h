#pragma once

#include <QWidget>

class CoverImageLoader;
class HistoryArtwork;
class QModelIndex;
class QPainter;

/// One played track in the history list: artwork, then the artist (with a heart when liked),
/// the title and the time of the play. Rows ignore the mouse.
class HistoryTile final : public QWidget {
    Q_OBJECT
public:
    explicit HistoryTile(CoverImageLoader& images, QWidget* parent = nullptr);

    /// Shows row `index` of a HistoryListModel; the cover is asked for only when its URL
    /// differs from the one shown.
    void showRow(const QModelIndex& index);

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

    const QString& artistText() const { return artist_; }
    const QString& titleText() const { return title_; }
    const QString& timeText() const { return time_; }
    bool showsHeart() const { return liked_; }
    HistoryArtwork* artwork() const { return artwork_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeArtwork();

    HistoryArtwork* artwork_;
    QString artist_;
    QString title_;
    QString time_;
    bool liked_ = false;
};
