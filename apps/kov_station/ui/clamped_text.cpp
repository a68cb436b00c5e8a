/*
 * Breaks plain text into lines with QTextLayout and paints them at a fixed line pitch. Measuring
 * and painting both call lines(), so heightFor() agrees with what paintEvent() draws at the same
 * width. The line breaks are not cached, so each call lays the text out again from the current
 * text and font.
 */
#include "ui/clamped_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

ClampedText::ClampedText(int pixelSize, QFont::Weight weight, double lineHeight, int maxLines,
                         QColor color, QWidget* parent)
    : QWidget(parent), maxLines_(maxLines), color_(std::move(color)) {
    font_ = font();
    font_.setPixelSize(pixelSize);
    font_.setWeight(weight);
    // `lineHeight` is a factor of the pixel size: 1.3 at 15 px gives 19.5, rounded up to 20. Zero
    // or less selects the font's natural height.
    lineHeight_ = lineHeight > 0 ? std::ceil(lineHeight * pixelSize)
                                 : std::ceil(QFontMetricsF(font_).height());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ClampedText::setText(const QString& text) {
    if (text_ != text) {
        text_ = text;
        update();
    }
}

int ClampedText::heightFor(int width) const {
    return static_cast<int>(lines(width).size() * lineHeight_);
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font_);
    painter.setPen(color_);
    const QFontMetricsF metrics(font_);
    // Splits the spare height evenly above and below the glyphs, then moves down to the baseline,
    // which is where drawText() places text.
    const double baselineShift = (lineHeight_ - metrics.height()) / 2 + metrics.ascent();
    const QList<std::pair<int, int>> shown = lines(width());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QString line = text_.mid(shown[i].first, shown[i].second);
        const bool last = i + 1 == shown.size();
        // Text remains past the last line shown, so that line is rebuilt from its start to the end
        // of the text and elided.
        if (last && shown[i].first + shown[i].second < text_.size()) {
            line =
                metrics.elidedText(text_.mid(shown[i].first).simplified(), Qt::ElideRight, width());
        }
        painter.drawText(QPointF(0, i * lineHeight_ + baselineShift), line.trimmed());
    }
}

QList<std::pair<int, int>> ClampedText::lines(int width) const {
    QList<std::pair<int, int>> result;
    if (text_.isEmpty() || width <= 0) {
        return result;
    }
    QTextLayout layout(text_, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (result.size() < maxLines_) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        result.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    return result;
}
