#pragma once

#include <QHash>
#include <QPixmap>
#include <QSet>
#include <QStyledItemDelegate>
#include <QUrl>

class CoverImageLoader;

/// Paints a HistoryListModel row as a history tile: the box and texts of HistoryTile::paintRow()
/// with the artwork square of HistoryArtwork::paintSquare() at its left. Rows are as high as the
/// interface font needs, whatever the width.
///
/// It keeps the covers it draws, scaled for the square, by URL: the loader keeps only its newest
/// images, and a cover on screen must not give way to the logo when the loader drops it.
class HistoryRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HistoryRowDelegate(CoverImageLoader& images, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// Makes the cover at `url` ready for a square of `side` at `pixelRatio`: from the loader's
    /// image when it holds one, else asked for; until it arrives an older rendering, stretched,
    /// stands in for it.
    void prepareCover(const QUrl& url, double side, qreal pixelRatio);
    /// Forgets the covers of URLs not in `urls`.
    void keepCovers(const QSet<QUrl>& urls);
    /// The cover drawn for `url`; null while the logo shows.
    QPixmap cover(const QUrl& url) const;
    qsizetype coverCount() const { return covers_.size(); }

Q_SIGNALS:
    /// The cover at `url` has a new rendering: rows showing it need a repaint.
    void coverChanged(const QUrl& url);

private:
    struct Cover {
        QPixmap rendering;
        double side = 0;
        QSize pixels;
    };
    static QSize pixelsFor(double side, qreal pixelRatio);
    void onImageFinished(const QUrl& url);
    /// Renders `cover` from the loader's image; false when the loader does not hold it (now).
    bool render(const QUrl& url, Cover& cover) const;

    CoverImageLoader& images_;
    QHash<QUrl, Cover> covers_;
};
