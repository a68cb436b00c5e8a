#pragma once

#include <QImage>
#include <QScrollBar>
#include <QString>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "ui/history_list.h"
#include "ui/history_tile.h"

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
    const auto placeOf = [viewport](const QWidget* tile) {
        return QRect(tile->mapTo(viewport, QPoint(0, 0)), tile->size());
    };
    const auto describe = [](const QRect& rect) {
        return QStringLiteral("%1,%2 %3x%4")
            .arg(rect.x())
            .arg(rect.y())
            .arg(rect.width())
            .arg(rect.height());
    };
    const HistoryTile* target = list->tile(index);
    if (target == nullptr || !target->isVisible()) {
        return QStringLiteral("row %1 is not shown").arg(index);
    }
    const QRect place = placeOf(target);
    if (!viewport->rect().contains(place)) {
        return QStringLiteral("row %1 at %2 is outside the viewport %3")
            .arg(index)
            .arg(describe(place), describe(viewport->rect()));
    }
    // The tile's yellow title, as the viewport draws it where the row is.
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
        const HistoryTile* above = list->tile(index - 1);
        if (above == nullptr || !viewport->rect().intersects(placeOf(above))) {
            return QStringLiteral("nothing of row %1 above the target is in view").arg(index - 1);
        }
    }
    return {};
}
