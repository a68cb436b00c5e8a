#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QWidget;

/// Labels of the panels and dialogs: plain text only (never markup), wrapped, in one size,
/// weight and colour.
class PlainLabel {
public:
    static QLabel* create(QWidget* parent, int pixelSize, QFont::Weight weight, const QColor& ink);
};
