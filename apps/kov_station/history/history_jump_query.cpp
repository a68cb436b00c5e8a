#include "history/history_jump_query.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>

#include "text/remote_text.h"

namespace {

constexpr qint64 unixEpochJulianDay = 2440588;
// Days either side of 1970 accepted as a target: far beyond any play, and small enough that
// every later step (start of day, plus 24 hours, minutes apart) stays well inside qint64.
constexpr qint64 dayLimit = 100'000'000;
constexpr qint64 minutesPerDay = 24 * 60;
constexpr qint64 msPerDay = minutesPerDay * 60'000;
constexpr qint64 targetLimitMs = (dayLimit + 2) * msPerDay;
constexpr int windowMinutes = 15;

QRegularExpression wholeText(const QString& pattern) {
    // Unicode \s as the trimming uses; digits are spelt [0-9] so that only ASCII ones count.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                              QRegularExpression::UseUnicodePropertiesOption);
}

qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

/// Julian day of day `day` of month `month` of astronomical year `year`, where a month or day
/// out of range rolls over (month 13 is January next year, day 0 the last of the month before).
qint64 julianDay(qint64 year, qint64 month, qint64 day) {
    year += floorDiv(month - 1, 12);
    const qint64 m = month - 1 - floorDiv(month - 1, 12) * 12 + 1;
    // Days from civil (proleptic Gregorian) of the 1st of the month.
    const qint64 y = year - (m <= 2 ? 1 : 0);
    const qint64 era = floorDiv(y, 400);
    const qint64 yearOfEra = y - era * 400;
    const qint64 dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468 + unixEpochJulianDay + (day - 1);
}

/// QDate has no year 0: 1 BC is -1 there and 0 in astronomical numbering.
qint64 astronomicalYear(const QDate& date) {
    return date.year() < 0 ? date.year() + 1 : date.year();
}

/// The local date-time `minutes` after the start of Julian day `jd` on the wall clock; none
/// outside the accepted range.
std::optional<QDateTime> localDateTime(qint64 jd, qint64 minutes) {
    jd += floorDiv(minutes, minutesPerDay);
    minutes -= floorDiv(minutes, minutesPerDay) * minutesPerDay;
    if (jd < unixEpochJulianDay - dayLimit || jd > unixEpochJulianDay + dayLimit) {
        return std::nullopt;
    }
    const QDate date = QDate::fromJulianDay(jd);
    const QDateTime wallClock(date, QTime(int(minutes / 60), int(minutes % 60)), Qt::LocalTime);
    if (wallClock.isValid()) {
        return wallClock;
    }
    // A time skipped by a daylight-saving change: the same distance from the day's start.
    return date.startOfDay(Qt::LocalTime).addSecs(minutes * 60);
}

}  // namespace

std::optional<HistoryQueryTarget> parseHistoryJumpQuery(const QString& text, const QDateTime& now) {
    const QString prepared = trimWhiteSpace(text).toLower();
    const QDateTime localNow = now.toLocalTime();
    if (prepared.isEmpty() || !localNow.isValid()) {
        return std::nullopt;
    }
    const qint64 today = localNow.date().toJulianDay();
    // Keeps the day arithmetic below far from qint64's ends whatever clock is passed in.
    if (today < unixEpochJulianDay - dayLimit || today > unixEpochJulianDay + dayLimit) {
        return std::nullopt;
    }
    if (const std::optional<qint64> days = parseRelativeDayQuery(prepared)) {
        // Calendar days back, so that a daylight-saving change in between keeps the day.
        // Counts beyond any date give no target (today's Julian day minus a non-negative qint64
        // cannot overflow).
        const std::optional<QDateTime> day = localDateTime(today - *days, 0);
        if (!day) {
            return std::nullopt;
        }
        return HistoryQueryTarget{HistoryQueryTargetKind::date, *day};
    }
    if (const std::optional<QDateTime> moment = parseDateTimeQuery(prepared, localNow)) {
        return HistoryQueryTarget{HistoryQueryTargetKind::dateTime, *moment};
    }
    if (const std::optional<QDateTime> day = parseDateQuery(prepared, localNow)) {
        return HistoryQueryTarget{HistoryQueryTargetKind::date, *day};
    }
    if (const std::optional<int> minutes = parseTimeQuery(prepared)) {
        if (const std::optional<QDateTime> moment = localDateTime(today, *minutes)) {
            return HistoryQueryTarget{HistoryQueryTargetKind::time, *moment};
        }
    }
    return std::nullopt;
}

std::optional<qint64> parseRelativeDayQuery(const QString& prepared) {
    if (prepared == QLatin1String("wczoraj")) {
        return 1;
    }
    if (prepared == QLatin1String("przed wczoraj")) {
        return 2;
    }
    static const QRegularExpression daysAgo = wholeText(QStringLiteral("([0-9]+)\\s+dni\\s+temu"));
    const QRegularExpressionMatch match = daysAgo.match(prepared);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 days = match.capturedView(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(days) : std::nullopt;
}

std::optional<QDateTime> parseDateTimeQuery(const QString& prepared, const QDateTime& now) {
    static const QRegularExpression dayWithTime = wholeText(
        QStringLiteral("([0-9]{1,2})\\.([0-9]{1,2})(?:\\.([0-9]{4}))?\\s+([0-9]{1,2}):([0-9]{2})"));
    const QRegularExpressionMatch match = dayWithTime.match(prepared);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QDate nowDate = now.toLocalTime().date();
    const qint64 year =
        match.capturedLength(3) > 0 ? match.capturedView(3).toInt() : astronomicalYear(nowDate);
    const qint64 jd = julianDay(year, match.capturedView(2).toInt(), match.capturedView(1).toInt());
    return localDateTime(
        jd, qint64(match.capturedView(4).toInt()) * 60 + match.capturedView(5).toInt());
}

std::optional<QDateTime> parseDateQuery(const QString& prepared, const QDateTime& now) {
    const QDate nowDate = now.toLocalTime().date();
    static const QRegularExpression dayOnly = wholeText(QStringLiteral("([0-9]{1,2})"));
    if (const QRegularExpressionMatch match = dayOnly.match(prepared); match.hasMatch()) {
        const int day = match.capturedView(1).toInt();
        if (day < 1 || day > 31) {
            return std::nullopt;
        }
        return localDateTime(julianDay(astronomicalYear(nowDate), nowDate.month(), day), 0);
    }
    static const QRegularExpression dayAndMonth =
        wholeText(QStringLiteral("([0-9]{1,2})\\.([0-9]{1,2})(?:\\.([0-9]{4}))?"));
    const QRegularExpressionMatch match = dayAndMonth.match(prepared);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const qint64 year =
        match.capturedLength(3) > 0 ? match.capturedView(3).toInt() : astronomicalYear(nowDate);
    return localDateTime(
        julianDay(year, match.capturedView(2).toInt(), match.capturedView(1).toInt()), 0);
}

std::optional<int> parseTimeQuery(const QString& prepared) {
    static const QRegularExpression timeOfDay =
        wholeText(QStringLiteral("([0-9]{1,2}):([0-9]{2})"));
    const QRegularExpressionMatch match = timeOfDay.match(prepared);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const int hour = match.capturedView(1).toInt();
    const int minute = match.capturedView(2).toInt();
    if (hour > 23 || minute > 59) {
        return std::nullopt;
    }
    return hour * 60 + minute;
}

std::optional<qsizetype> findHistoryTimeTargetIndex(const QList<SongHistoryRecord>& records,
                                                    const QDateTime& target,
                                                    HistoryQueryTargetKind kind) {
    const QDateTime localTarget = target.toLocalTime();
    const qint64 targetMs = localTarget.toMSecsSinceEpoch();
    const QDateTime targetDayStart = localTarget.date().startOfDay(Qt::LocalTime);
    // Beyond the dates the parser makes nothing can match, and the sums below stay small.
    if (!localTarget.isValid() || !targetDayStart.isValid() || targetMs < -targetLimitMs ||
        targetMs > targetLimitMs) {
        return std::nullopt;
    }
    const int targetMinuteOfDay = localTarget.time().hour() * 60 + localTarget.time().minute();
    // The whole local day, 23 or 25 hours long on a daylight-saving change.
    const qint64 dayStart = targetDayStart.toMSecsSinceEpoch();
    const qint64 dayEnd =
        localTarget.date().addDays(1).startOfDay(Qt::LocalTime).toMSecsSinceEpoch();

    for (qsizetype index = 0; index < records.size(); ++index) {
        const qint64 playedAt = records.at(index).playedAt;
        bool matches = false;
        switch (kind) {
            case HistoryQueryTargetKind::time: {
                const QTime played = QDateTime::fromMSecsSinceEpoch(playedAt, Qt::LocalTime).time();
                if (!played.isValid()) {
                    break;
                }
                const int distance =
                    std::abs(played.hour() * 60 + played.minute() - targetMinuteOfDay);
                matches = std::min<int>(distance, minutesPerDay - distance) <= windowMinutes;
                break;
            }
            case HistoryQueryTargetKind::dateTime: {
                qint64 apart = 0;
                // A stored time near the ends of qint64 is simply far away.
                if (!__builtin_sub_overflow(playedAt, targetMs, &apart)) {
                    const qint64 minutesApart = apart / 60'000;  // toward zero
                    matches = minutesApart >= -windowMinutes && minutesApart <= windowMinutes;
                }
                break;
            }
            case HistoryQueryTargetKind::date:
                matches = playedAt >= dayStart && playedAt < dayEnd;
                break;
        }
        if (matches) {
            return index;
        }
    }
    return std::nullopt;
}
