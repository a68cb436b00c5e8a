#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "history/history_query_target.h"
#include "history/song_history_record.h"

// Times, dates and relative days typed into the history search field, and the play they name.
// Everything is local time; "now" is passed in so that tests can fix it.

/// The moment `text` names, or none when it is a full-text search. `now` is the current
/// date-time, read as local time whatever zone it carries.
std::optional<HistoryQueryTarget> parseHistoryJumpQuery(const QString& text, const QDateTime& now);

/// "wczoraj" 1, "przed wczoraj" 2, "<n> dni temu" n. `prepared` is trimmed and lower-cased.
std::optional<qint64> parseRelativeDayQuery(const QString& prepared);

/// "d.m[.yyyy] h:mm", out-of-range fields rolling over; a missing year is now's.
std::optional<QDateTime> parseDateTimeQuery(const QString& prepared, const QDateTime& now);

/// "d" (1 to 31, of now's month) or "d.m[.yyyy]", at the start of that day.
std::optional<QDateTime> parseDateQuery(const QString& prepared, const QDateTime& now);

/// "h:mm" with hour 0 to 23 and minute 0 to 59, as minutes after midnight.
std::optional<int> parseTimeQuery(const QString& prepared);

/// Index of the first (newest) of `records` whose play matches `target` for `kind`: within 15
/// minutes of its time of day on any day (`time`), within 15 whole minutes of it (`dateTime`),
/// or on its local day (`date`). None when no play matches.
std::optional<qsizetype> findHistoryTimeTargetIndex(const QList<SongHistoryRecord>& records,
                                                    const QDateTime& target,
                                                    HistoryQueryTargetKind kind);
