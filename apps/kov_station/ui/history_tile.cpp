/*
 * Measures a history row and paints its box, three text lines and heart, keeping no state between
 * calls. rowHeight() and paintRow() both rely on textColumnHeight(), so the centred text fits a
 * row of that height. artworkSide() likewise serves both artworkPosition() and the left edge of
 * the text, which keeps the space for the artwork in step with where the caller draws it.
 */
#include "ui/history_tile.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/ui_colors.h"

namespace {

constexpr double padding = 10;
constexpr double artworkGap = 10;
constexpr double lineGap = 3;
constexpr double heartSize = 14;
constexpr double heartGap = 6;
constexpr double cornerRadius = 8;
// The box must be at least 74 high; rows are at least 84, a pitch of 94 with the list's gap.
constexpr int minimumRowHeight = 84;
const QColor fill{0x12, 0x12, 0x12};
const QColor border{0x26, 0x26, 0x26};
const QColor timeColor{0x8A, 0x8A, 0x8A};

QFont lineFont(const QFont& base, int pixels, QFont::Weight weight) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QFont artistFont(const QFont& base) {
    return lineFont(base, 13, QFont::Bold);
}
QFont titleFont(const QFont& base) {
    return lineFont(base, 14, QFont::Bold);
}
QFont timeFont(const QFont& base) {
    return lineFont(base, 10, QFont::Normal);
}

// Three line heights and two gaps: lines of 16, 17 and 12 give 16 + 3 + 17 + 3 + 12 = 51. It must
// match the steps of `y` in paintRow(), or the column is no longer centred.
double textColumnHeight(const QFont& base) {
    return QFontMetricsF(artistFont(base)).height() + lineGap +
           QFontMetricsF(titleFont(base)).height() + lineGap +
           QFontMetricsF(timeFont(base)).height();
}

// A filled heart centred in a square of side `size`, its shape taking most of the square.
void paintHeart(QPainter& painter, const QRectF& box, const QColor& color) {
    // The path below is given in fractions of `s`, from the top left with y downwards. For a box
    // of 14, `s` is 12.04, which leaves about 1 free on each side.
    const double s = box.width() * 0.86;
    const QPointF o = box.center() - QPointF(s / 2, s / 2);
    const auto at = [&](double x, double y) { return o + QPointF(x * s, y * s); };
    QPainterPath heart;
    // From the bottom tip up the left lobe to the notch at (0.5, 0.19), then down the right lobe,
    // its mirror image, back to the tip.
    heart.moveTo(at(0.5, 0.93));
    heart.cubicTo(at(0.22, 0.72), at(0.0, 0.53), at(0.0, 0.31));
    heart.cubicTo(at(0.0, 0.15), at(0.13, 0.05), at(0.28, 0.05));
    heart.cubicTo(at(0.38, 0.05), at(0.46, 0.1), at(0.5, 0.19));
    heart.cubicTo(at(0.54, 0.1), at(0.62, 0.05), at(0.72, 0.05));
    heart.cubicTo(at(0.87, 0.05), at(1.0, 0.15), at(1.0, 0.31));
    heart.cubicTo(at(1.0, 0.53), at(0.78, 0.72), at(0.5, 0.93));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(heart);
}

}  // namespace

double HistoryTile::artworkSide(double rowWidth) {
    // A row 200 wide gives 180 × 0.22 = 39.6; one 300 wide would give 61.6 and is held at 50; one
    // 100 wide would give 17.6 and is raised to 28.
    return std::clamp((rowWidth - 2 * padding) * 0.22, 28.0, 50.0);
}

int HistoryTile::rowHeight(const QFont& base) {
    // 50 is the largest artworkSide(), so the height suits any width. The text decides only when
    // its column is above 64: a column of 51 needs 71 and the row stays at 84, one of 70 makes it
    // 90.
    const double content = std::max(50.0, textColumnHeight(base));
    return std::max(minimumRowHeight, static_cast<int>(std::ceil(content + 2 * padding)));
}

QPoint HistoryTile::artworkPosition(const QSize& row) {
    // Rounded up to whole pixels before centring: a side of 39.6 becomes 40, which in a row 84
    // high starts at y = 22.
    const int pixels = static_cast<int>(std::ceil(artworkSide(row.width())));
    return {static_cast<int>(padding), static_cast<int>(std::round((row.height() - pixels) / 2.0))};
}

void HistoryTile::paintRow(QPainter& painter, const QRect& rect, const QFont& base,
                           const RowTexts& texts) {
    // Undoes the translation, pen, brush and font at the end, so the caller can go on in its own
    // coordinates, as the delegate does for the artwork.
    painter.save();
    // Whole pixels: the row looks the same wherever it is drawn.
    painter.translate(rect.topLeft());
    const double width = rect.width();
    const double height = rect.height();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    // The half-pixel inset puts the 1-wide outline on pixel centres, inside the rect and sharp
    // along its straight sides.
    painter.drawRoundedRect(QRectF(0, 0, width, height).adjusted(0.5, 0.5, -0.5, -0.5),
                            cornerRadius, cornerRadius);

    const QFont artistLine = artistFont(base);
    const QFont titleLine = titleFont(base);
    const QFont timeLine = timeFont(base);
    const QFontMetricsF artistMetrics(artistLine);
    const QFontMetricsF titleMetrics(titleLine);
    const QFontMetricsF timeMetrics(timeLine);

    const double left = padding + artworkSide(width) + artworkGap;
    // A row 50 wide has its text start at 48, which would leave -8; the limit makes that 0.
    const double textWidth = std::max(0.0, width - padding - left);
    double y = (height - textColumnHeight(base)) / 2;

    // The heart follows the artist, so the artist gives up room for it when liked.
    const double artistRoom =
        texts.liked ? std::max(0.0, textWidth - heartGap - heartSize) : textWidth;
    const QString artist = artistMetrics.elidedText(texts.artist, Qt::ElideRight, artistRoom);
    painter.setFont(artistLine);
    painter.setPen(UiColors::accent);
    painter.drawText(QRectF(left, y, artistRoom, artistMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, artist);
    if (texts.liked) {
        // Placed by the width of the elided text, so the heart stays next to a short name. With
        // 200 for the text, the artist gets 180, and the heart of a full line runs from 186 to
        // 200.
        const double heartLeft = left + artistMetrics.horizontalAdvance(artist) + heartGap;
        const double heartTop = y + (artistMetrics.height() - heartSize) / 2;
        paintHeart(painter, QRectF(heartLeft, heartTop, heartSize, heartSize), UiColors::danger);
    }
    y += artistMetrics.height() + lineGap;

    painter.setFont(titleLine);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(left, y, textWidth, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     titleMetrics.elidedText(texts.title, Qt::ElideRight, textWidth));
    y += titleMetrics.height() + lineGap;

    painter.setFont(timeLine);
    painter.setPen(timeColor);
    painter.drawText(QRectF(left, y, textWidth, timeMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     timeMetrics.elidedText(texts.time, Qt::ElideRight, textWidth));
    painter.restore();
}
