/*
 * Configures a new QLabel, which a non-null parent owns.
 */
#include "ui/plain_label.h"

#include <QLabel>

QLabel* PlainLabel::create(QWidget* parent, int pixelSize, QFont::Weight weight,
                           const QColor& ink) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Starting from the label's own font and palette keeps the family and the other colours.
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ink);
    label->setPalette(palette);
    return label;
}
