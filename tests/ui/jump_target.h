#pragma once

#include <QImage>
#include <QScrollBar>
#include <QString>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "ui/history_list.h"

/// Waits until `bar` has come to rest at `offset` (or at its end, when `offset` lies beyond).
inline bool scrollSettles(const QScrollBar* bar, double offset) {
    return QTest::qWaitFor(
        [&] {
            return bar->value() == std::min(static_cast<int>(std::lround(offset)), bar->maximum());
        },
        5'000);
}

/// What is wrong with how `viewport` shows jump target `index` of `list`; empty when the
/// target row lies wholly inside the viewport, is drawn there, and (for any row but the first)
/// part of the row above is in view too.
inline QString jumpTargetProblem(QWidget* viewport, const HistoryList* list, qsizetype index) {
    const auto placeOf = [viewport, list](qsizetype row) {
        const QRect rect = list->rowRect(row);
        return QRect(list->rowsWidget()->mapTo(viewport, rect.topLeft()), rect.size());
    };
    const auto describe = [](const QRect& rect) {
        return QStringLiteral("%1,%2 %3x%4")
            .arg(rect.x())
            .arg(rect.y())
            .arg(rect.width())
            .arg(rect.height());
    };
    if (list->rowRect(index).isNull() || !list->rowsWidget()->isVisible()) {
        return QStringLiteral("row %1 is not shown").arg(index);
    }
    const QRect place = placeOf(index);
    if (!viewport->rect().contains(place)) {
        return QStringLiteral("row %1 at %2 is outside the viewport %3")
            .arg(index)
            .arg(describe(place), describe(viewport->rect()));
    }
    // The row's yellow artist, as the viewport draws it where the row is.
    const QImage drawn = viewport->grab(place).toImage();
    bool yellow = false;
    for (int y = 0; y < drawn.height() && !yellow; ++y) {
        for (int x = 0; x < drawn.width() && !yellow; ++x) {
            const QColor pixel = drawn.pixelColor(x, y);
            yellow = pixel.red() > 0xD0 && pixel.green() > 0xC0 && pixel.blue() < 0x40;
        }
    }
    if (!yellow) {
        return QStringLiteral("row %1 is not drawn at %2").arg(index).arg(describe(place));
    }
    if (index > 0) {
        if (!viewport->rect().intersects(placeOf(index - 1))) {
            return QStringLiteral("nothing of row %1 above the target is in view").arg(index - 1);
        }
    }
    return {};
}
