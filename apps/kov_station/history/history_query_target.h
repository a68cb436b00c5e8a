#pragma once

#include <QDateTime>

#include "history/history_query_mode.h"

enum class HistoryQueryTargetKind {
    time,      // a time of day on any day
    dateTime,  // a moment on a given day
    date,      // a whole day
};

/// A moment typed into the history search field.
struct HistoryQueryTarget {
    HistoryQueryTargetKind kind = HistoryQueryTargetKind::time;
    /// Local. For `time` the typed time today; for `date` a moment within the typed day.
    QDateTime targetTime;

    bool operator==(const HistoryQueryTarget&) const = default;
};

/// `time` reads as mode time; `date` and `dateTime` as mode date.
HistoryQueryMode historyQueryModeFor(HistoryQueryTargetKind kind);
