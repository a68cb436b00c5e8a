/*
 * Folds three kinds of typed target into two search modes: a day with a time shares the day's
 * mode.
 */
#include "history/history_query_target.h"

HistoryQueryMode historyQueryModeFor(HistoryQueryTargetKind kind) {
    switch (kind) {
        case HistoryQueryTargetKind::time:
            return HistoryQueryMode::time;
        case HistoryQueryTargetKind::dateTime:
        case HistoryQueryTargetKind::date:
            return HistoryQueryMode::date;
    }
    return HistoryQueryMode::date;
}
