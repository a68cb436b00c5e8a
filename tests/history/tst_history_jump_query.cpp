/*
 * Checks the way from typed text to a play in the history: parseHistoryJumpQuery turns the text
 * into a target time and a kind, and findHistoryTimeTargetIndex looks for the newest play that
 * fits them. Further tests cover the timestamp label, copying an entry with newer data, and track
 * keys. Most work on local time, so the zone of the process is state they share: a test sets it
 * before it calls local() or playsAt(), and cleanup() puts UTC back after each row.
 */
#include <QDateTime>
#include <QTest>
#include <ctime>
#include <limits>

#include "history/history_jump_query.h"
#include "history/history_timestamp_label.h"
#include "history/now_playing_history_entry.h"
#include "history/track_key.h"
#include "text/remote_text.h"

namespace {

// Changes the zone for the whole process; tzset() makes the C library read TZ again. Date-times
// built from local text before the call were read in the old zone, so call this first.
void setZone(const QByteArray& zone) {
    qputenv("TZ", zone);
    tzset();
}

/// "yyyy-MM-dd HH:mm[:ss[.zzz]]" as local time in the current zone.
QDateTime local(const QString& text) {
    // fromString() takes a text only if the whole of it fits the format, so "2026-03-05 14:30"
    // fails twice and is read by the third one.
    for (const char* format :
         {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm"}) {
        const QDateTime value = QDateTime::fromString(text, QLatin1String(format));
        if (value.isValid()) {
            return value;
        }
    }
    // A typing error in a table stops the run here instead of passing an invalid date on to the
    // code under test. qFatal() does not return, so no value is needed after it.
    qFatal("bad test time %s", qPrintable(text));
}

// Keeps the order of the list, so an index found in the records is also the index in the table
// row. The search expects the newest play first, and nothing here sorts.
QList<SongHistoryRecord> playsAt(const QStringList& localTimes) {
    QList<SongHistoryRecord> records;
    for (const QString& time : localTimes) {
        SongHistoryRecord record;
        record.id = records.size() + 1;
        record.playedAt = local(time).toMSecsSinceEpoch();
        records << record;
    }
    return records;
}

// Used in two columns: as a kind it means that the text gives no target, as an index that no play
// is found. Kinds are held in the tables as int so that this value fits beside them.
constexpr int none = -1;
constexpr int timeKind = int(HistoryQueryTargetKind::time);
constexpr int dateTimeKind = int(HistoryQueryTargetKind::dateTime);
constexpr int dateKind = int(HistoryQueryTargetKind::date);

// Warsaw is one hour ahead of UTC in winter and two in summer; the rows on changes of clock rely
// on this.
const QByteArray utc("UTC");
const QByteArray warsaw("Europe/Warsaw");
// A Wednesday in a 30-day month.
const QString fixedNow("2026-04-15 10:20:30");

}  // namespace

// Qt Test runs a slot once for each row made by the slot of the same name with _data at its end,
// so the two have to be renamed together and their column names and types have to match.
class TestHistoryJumpQuery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each row, also a failed one, so a Warsaw row does not leak into the
    // next test. extremePlayTimesAreSkipped sets no zone of its own and uses the one it finds.
    void cleanup() { setZone(utc); }

    void parseJumpQuery_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("target");  // local, "yyyy-MM-dd HH:mm"

        // For a text that names a time: read in UTC, with fixedNow as the current moment.
        auto row = [](const char* name, const QString& text, int kind, const QString& target) {
            QTest::newRow(name) << utc << fixedNow << text << kind << target;
        };
        // For a text that must give no target, however close it comes to one of the forms.
        auto text = [](const char* name, const QString& text) {
            QTest::newRow(name) << utc << fixedNow << text << none << QString();
        };

        // Times of day, today.
        row("14:30", "14:30", timeKind, "2026-04-15 14:30");
        row("9:05", "9:05", timeKind, "2026-04-15 09:05");
        row("09:05", "09:05", timeKind, "2026-04-15 09:05");
        row("0:00", "0:00", timeKind, "2026-04-15 00:00");
        row("23:59", "23:59", timeKind, "2026-04-15 23:59");
        row("outer white space", " \t14:30\n", timeKind, "2026-04-15 14:30");
        // A time alone must be a real time of day, unlike a time after a date, where 24:00 is
        // taken and rolls over.
        text("24:00", "24:00");
        text("7:60", "7:60");
        // Minutes need two digits, while the hour may have one.
        text("14:3", "14:3");
        text("123:45", "123:45");
        text("seconds", "14:30:00");

        // Days of this month.
        row("7", "7", dateKind, "2026-04-07 00:00");
        row("07", "07", dateKind, "2026-04-07 00:00");
        row("1", "1", dateKind, "2026-04-01 00:00");
        // The limit is 31 whatever the month: April has 30 days, so day 31 becomes 1 May, while 0
        // and 32 are not days at all.
        row("31 of a 30-day month rolls over", "31", dateKind, "2026-05-01 00:00");
        text("0", "0");
        text("00", "00");
        text("32", "32");
        text("three digits", "123");

        // Days with a month, optional four-digit year; fields roll over.
        row("5.3", "5.3", dateKind, "2026-03-05 00:00");
        row("5.3.2023", "5.3.2023", dateKind, "2023-03-05 00:00");
        row("05.03.2023", "05.03.2023", dateKind, "2023-03-05 00:00");
        // A year has exactly four digits; two or five make the whole text free text rather than a
        // date without a year.
        text("5.3.23", "5.3.23");
        text("5.3.", "5.3.");
        text("5.3.20234", "5.3.20234");
        row("31.4", "31.4", dateKind, "2026-05-01 00:00");
        row("29.2.2024", "29.2.2024", dateKind, "2024-02-29 00:00");
        row("29.2.2023", "29.2.2023", dateKind, "2023-03-01 00:00");
        // Day 0 is the day before the first, so 0.1 in 2026 is 31 December 2025. A lone "0" gives
        // no target, as the range check applies to the short form only.
        row("day 0", "0.1", dateKind, "2025-12-31 00:00");
        row("month 0", "1.0", dateKind, "2025-12-01 00:00");
        row("month 13", "1.13", dateKind, "2027-01-01 00:00");
        // Month 99 of 2026 is eight years and three months on, March 2034; day 99 counted from 1
        // March is 7 June, after 31 + 30 + 31 = 92 days.
        row("99.99", "99.99", dateKind, "2034-06-07 00:00");

        // Days with a time.
        row("5.3 14:30", "5.3 14:30", dateTimeKind, "2026-03-05 14:30");
        row("5.3   14:30", "5.3   14:30", dateTimeKind, "2026-03-05 14:30");
        row("tab between", "5.3\t14:30", dateTimeKind, "2026-03-05 14:30");
        row("5.3.2023 9:05", "5.3.2023 9:05", dateTimeKind, "2023-03-05 09:05");
        row("hour 24 is not checked", "5.3 24:00", dateTimeKind, "2026-03-06 00:00");
        // Both parts roll over: 31 April is 1 May, and 25:10 adds a day and 01:10.
        row("31.04 25:10", "31.04 25:10", dateTimeKind, "2026-05-02 01:10");
        // 99 hours and 99 minutes are 100:39, which is four days and 04:39 after 5 March.
        row("99:99", "5.3 99:99", dateTimeKind, "2026-03-09 04:39");
        text("5.3.23 14:30", "5.3.23 14:30");
        text("5.3 14:3", "5.3 14:3");
        text("no space", "5.314:30");

        // Relative days.
        row("wczoraj", "wczoraj", dateKind, "2026-04-14 00:00");
        row("WCZORAJ, outer white space", "  WCZORAJ ", dateKind, "2026-04-14 00:00");
        row("przed wczoraj", "przed wczoraj", dateKind, "2026-04-13 00:00");
        row("Przed Wczoraj", "Przed Wczoraj", dateKind, "2026-04-13 00:00");
        // This phrase needs exactly one plain space between its words, while "dni temu" takes any
        // run of white space, a no-break space included.
        text("przedwczoraj", "przedwczoraj");
        text("przed  wczoraj", "przed  wczoraj");
        text("przed\twczoraj", "przed\twczoraj");
        row("3 dni temu", "3 dni temu", dateKind, "2026-04-12 00:00");
        row("3  dni   temu", "3  dni   temu", dateKind, "2026-04-12 00:00");
        row("3 DNI TEMU", "3 DNI TEMU", dateKind, "2026-04-12 00:00");
        row("tab and newline", "3\tdni\ntemu", dateKind, "2026-04-12 00:00");
        row("no-break space", QStringLiteral("3\u00a0dni temu"), dateKind, "2026-04-12 00:00");
        row("0 dni temu", "0 dni temu", dateKind, "2026-04-15 00:00");
        row("into last month", "15 dni temu", dateKind, "2026-03-31 00:00");
        // The text is longer than the digits of any qint64, but its value is 3, so the value must
        // be limited and not the length.
        row("leading zeros", "0000000000000000000000003 dni temu", dateKind, "2026-04-12 00:00");
        // A large count is fine as long as the day it leads to can be expressed; the rows with
        // larger counts below do not name such a day.
        row("100000 dni temu", "100000 dni temu", dateKind, "1752-06-30 00:00");
        text("3dni temu", "3dni temu");
        text("3 dni", "3 dni");
        text("-3 dni temu", "-3 dni temu");
        // U+0663 is the Arabic-Indic digit three: a digit by Unicode, but only 0 to 9 count here.
        text("non-ASCII digit", QStringLiteral("\u0663 dni temu"));
        // The number fits a qint64, but the day it leads to is out of reach, so the text gives no
        // target.
        text("99999999999 dni temu", "99999999999 dni temu");
        text("qint64 max days", "9223372036854775807 dni temu");
        text("beyond qint64", "9223372036854775808 dni temu");

        // Free text.
        text("empty", "");
        text("white space", "  \t ");
        text("words", "kult arahja");

        // Local days and times around daylight-saving changes.
        QTest::newRow("wczoraj after spring forward")
            << warsaw << "2025-03-31 10:00"
            << "wczoraj" << dateKind << "2025-03-30 00:00";
        // 26 October 2025 has 25 hours, so 24 hours before the next midnight is 01:00 and not the
        // start of the day.
        QTest::newRow("wczoraj after fall back") << warsaw << "2025-10-27 10:00"
                                                 << "wczoraj" << dateKind << "2025-10-26 00:00";
        QTest::newRow("a week back over spring forward")
            << warsaw << "2025-04-05 10:00"
            << "7 dni temu" << dateKind << "2025-03-29 00:00";
        // Adding 14 hours and 30 minutes to midnight would show 15:30 on this day, and 13:30 on
        // the fall-back day below; the time has to be set as clock time.
        QTest::newRow("time on the spring-forward day")
            << warsaw << "2025-03-30 10:00"
            << "14:30" << timeKind << "2025-03-30 14:30";
        QTest::newRow("time on the fall-back day") << warsaw << "2025-10-26 10:00"
                                                   << "14:30" << timeKind << "2025-10-26 14:30";
        QTest::newRow("day with time after spring forward")
            << warsaw << "2025-04-05 10:00"
            << "30.3 14:30" << dateTimeKind << "2025-03-30 14:30";
    }

    void parseJumpQuery() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, now);
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, target);
        // Must come before local(now), which reads the text in the current zone.
        setZone(zone);

        const std::optional<HistoryQueryTarget> parsed = parseHistoryJumpQuery(text, local(now));

        if (kind == none) {
            // Shows the target that was found, which a plain QVERIFY would not.
            if (parsed) {
                QFAIL(qPrintable("unexpected target " + parsed->targetTime.toString(Qt::ISODate)));
            }
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(int(parsed->kind), kind);
        // Compared as local text to the minute, so the result may be held in another time spec.
        QCOMPARE(parsed->targetTime.toLocalTime().toString("yyyy-MM-dd HH:mm"), target);
    }

    // A "now" given in UTC is read as local time.
    void nowInUtcIsReadAsLocal() {
        setZone(warsaw);
        // 23:30 UTC is 00:30 on the 6th in Warsaw, so yesterday is the 5th. Taking the day from
        // the UTC value would give the 4th.
        const QDateTime lateUtc(QDate(2024, 3, 5), QTime(23, 30), Qt::UTC);  // 6 March in Warsaw

        const std::optional<HistoryQueryTarget> parsed = parseHistoryJumpQuery("wczoraj", lateUtc);

        QVERIFY(parsed);
        QCOMPARE(parsed->targetTime.toLocalTime(), local("2024-03-05 00:00"));
    }

    void relativeDayCount_data() {
        QTest::addColumn<QString>("prepared");
        QTest::addColumn<qint64>("days");  // -1: none
        QTest::newRow("wczoraj") << "wczoraj" << qint64(1);
        QTest::newRow("przed wczoraj") << "przed wczoraj" << qint64(2);
        // Accepted here, though the same text gives no target in parseJumpQuery, where a date has
        // to be reached as well.
        QTest::newRow("qint64 max")
            << "9223372036854775807 dni temu" << std::numeric_limits<qint64>::max();
        QTest::newRow("beyond qint64") << "9223372036854775808 dni temu" << qint64(-1);
        // Lower case is the caller's work: the count is read from text already prepared, and a
        // capital letter makes it no match.
        QTest::newRow("not prepared") << "Wczoraj" << qint64(-1);
    }

    // The count itself reads up to qint64; the date it names is a separate limit.
    void relativeDayCount() {
        QFETCH(QString, prepared);
        QFETCH(qint64, days);
        const std::optional<qint64> parsed = parseRelativeDayQuery(prepared);
        // -1 can stand for no result because a minus sign is not accepted, so a count that was
        // read is 0 or more.
        QCOMPARE(parsed.value_or(-1), days);
    }

    void findTarget_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QStringList>("plays");  // local, newest first
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("index");  // -1: none

        // Rows are read in Warsaw time, where days of 23 and 25 hours occur.
        auto row = [](const char* name, const QStringList& plays, const QString& target, int kind,
                      int index) {
            QTest::newRow(name) << warsaw << plays << target << kind << index;
        };

        row("no plays", {}, "2026-03-05 14:30", timeKind, none);

        // Time of day: the day is ignored, the distance wraps around midnight.
        row("time: newest match wins", {"2026-03-06 14:50", "2026-03-06 14:44", "2026-03-05 14:30"},
            "2026-04-15 14:30", timeKind, 1);
        row("time: other day", {"2026-01-02 14:40"}, "2026-04-15 14:30", timeKind, 0);
        row("time: 15 minutes, seconds ignored", {"2026-03-05 14:45:59.999"}, "2026-04-15 14:30",
            timeKind, 0);
        row("time: 16 minutes", {"2026-03-05 14:46"}, "2026-04-15 14:30", timeKind, none);
        row("time: 15 minutes before", {"2026-03-05 14:15"}, "2026-04-15 14:30", timeKind, 0);
        // Across midnight the distance is 13 minutes here and 16 in the next row; the limit is 15,
        // inclusive.
        row("time: 23:55 finds 00:08", {"2026-03-06 00:08"}, "2026-04-15 23:55", timeKind, 0);
        row("time: 23:55 misses 00:11", {"2026-03-06 00:11"}, "2026-04-15 23:55", timeKind, none);
        row("time: 00:05 finds 23:50", {"2026-03-05 23:50"}, "2026-04-15 00:05", timeKind, 0);
        row("time: 00:05 misses 23:49", {"2026-03-05 23:49"}, "2026-04-15 00:05", timeKind, none);

        // Moment on a day: whole minutes apart, fraction dropped toward zero.
        row("dateTime: 15:59.999 after", {"2026-03-05 14:45:59.999"}, "2026-03-05 14:30",
            dateTimeKind, 0);
        row("dateTime: 16:00 after", {"2026-03-05 14:46:00"}, "2026-03-05 14:30", dateTimeKind,
            none);
        // The play is 15:59.999 before the target. Cut toward zero that is 15 minutes and a match;
        // rounding down would make it -16 and lose it.
        row("dateTime: 15:59.999 before", {"2026-03-05 14:14:00.001"}, "2026-03-05 14:30",
            dateTimeKind, 0);
        row("dateTime: 16:00 before", {"2026-03-05 14:14:00"}, "2026-03-05 14:30", dateTimeKind,
            none);
        // Here the day counts: 24 hours apart is no match, though the time of day is the same.
        row("dateTime: same time another day", {"2026-03-04 14:30"}, "2026-03-05 14:30",
            dateTimeKind, none);
        row("dateTime: 23:55 finds 00:08 next day", {"2026-03-06 00:08"}, "2026-03-05 23:55",
            dateTimeKind, 0);
        row("dateTime: 23:55 misses 00:11 next day", {"2026-03-06 00:11"}, "2026-03-05 23:55",
            dateTimeKind, none);
        // 15:00 is 30 minutes away; 14:40 and 14:20 are both 10 away, and the newer one is taken.
        row("dateTime: newest match wins",
            {"2026-03-05 15:00", "2026-03-05 14:40", "2026-03-05 14:20"}, "2026-03-05 14:30",
            dateTimeKind, 1);

        // A whole local day, whatever moment of it the target is.
        row("date: last millisecond", {"2026-03-06 00:00", "2026-03-05 23:59:59.999"},
            "2026-03-05 00:00", dateKind, 1);
        row("date: first millisecond", {"2026-03-05 00:00"}, "2026-03-05 00:00", dateKind, 0);
        row("date: day before", {"2026-03-04 23:59:59.999"}, "2026-03-05 00:00", dateKind, none);
        // The play is 12 hours before the target and still matches, as only the day of the target
        // matters.
        row("date: target within the day", {"2026-03-05 01:00"}, "2026-03-05 13:00", dateKind, 0);
        // Midnight plus 24 hours is 23:00 on this day, so a fixed length would miss the play at
        // 23:30.
        row("date: 25-hour day keeps its last hour", {"2025-10-26 23:30"}, "2025-10-26 00:00",
            dateKind, 0);
        // Midnight plus 24 hours is 01:00 on the 31st, so a fixed length would wrongly take in
        // this play of the next day.
        row("date: 23-hour day ends at midnight", {"2025-03-31 00:30"}, "2025-03-30 00:00",
            dateKind, none);
        row("date: 23-hour day", {"2025-03-30 23:30"}, "2025-03-30 00:00", dateKind, 0);
        QTest::newRow("date: UTC day")
            << utc << QStringList{"2024-03-05 23:30"} << "2024-03-05 00:00" << dateKind << 0;
    }

    void findTarget() {
        QFETCH(QByteArray, zone);
        QFETCH(QStringList, plays);
        QFETCH(QString, target);
        QFETCH(int, kind);
        QFETCH(int, index);
        // Has to come before playsAt() and local(), which read their texts in the current zone.
        setZone(zone);

        const std::optional<qsizetype> found =
            findHistoryTimeTargetIndex(playsAt(plays), local(target), HistoryQueryTargetKind(kind));

        QCOMPARE(found.value_or(none), qsizetype(index));
    }

    // The same play is on different local days in different zones.
    void findTargetFollowsTheZone() {
        const qint64 lateUtc =
            QDateTime(QDate(2024, 3, 5), QTime(23, 30), Qt::UTC).toMSecsSinceEpoch();
        SongHistoryRecord play;
        play.playedAt = lateUtc;

        setZone(warsaw);
        QCOMPARE(findHistoryTimeTargetIndex({play}, local("2024-03-06 00:00"),
                                            HistoryQueryTargetKind::date),
                 qsizetype(0));
        QCOMPARE(findHistoryTimeTargetIndex({play}, local("2024-03-05 00:00"),
                                            HistoryQueryTargetKind::date),
                 std::nullopt);
        // In Warsaw the play is at 00:30, five minutes from the target; by its UTC time, 23:30, it
        // would be 65 minutes away and missed.
        QCOMPARE(findHistoryTimeTargetIndex({play}, local("2024-01-01 00:35"),
                                            HistoryQueryTargetKind::time),
                 qsizetype(0));
    }

    void extremePlayTimesAreSkipped_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("target");
        QTest::newRow("time") << timeKind << "2026-03-05 14:30";
        QTest::newRow("dateTime") << dateTimeKind << "2026-03-05 14:30";
        QTest::newRow("date") << dateKind << "2026-03-05 00:00";
        // With a target in 2026 the plain difference overflows for the smallest play time; with
        // one before 1970 it overflows for the largest.
        QTest::newRow("dateTime far back") << dateTimeKind << "0001-01-01 00:00";
        QTest::newRow("date far back") << dateKind << "0001-01-01 00:00";
    }

    // Stored times are data from a file: any value must be safe to compare.
    void extremePlayTimesAreSkipped() {
        QFETCH(int, kind);
        QFETCH(QString, target);
        QList<SongHistoryRecord> records(3);
        records[0].playedAt = std::numeric_limits<qint64>::min();
        records[1].playedAt = std::numeric_limits<qint64>::max();
        // One minute after the target, so it matches for each of the three kinds. Finding it at
        // index 2 shows that the search goes on past both extremes.
        records[2].playedAt = local(target).addSecs(60).toMSecsSinceEpoch();

        QCOMPARE(findHistoryTimeTargetIndex(records, local(target), HistoryQueryTargetKind(kind)),
                 qsizetype(2));
    }

    void targetsBeyondAnyDateFindNothing_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("time") << timeKind;
        QTest::newRow("dateTime") << dateTimeKind;
        QTest::newRow("date") << dateKind;
    }

    void targetsBeyondAnyDateFindNothing() {
        QFETCH(int, kind);
        QList<SongHistoryRecord> records(2);
        records[0].playedAt = std::numeric_limits<qint64>::max();
        records[1].playedAt = std::numeric_limits<qint64>::min();
        // An invalid date-time, then years 200 million ahead and back. Those are about 6.3e18
        // milliseconds from the epoch, which a qint64 can hold, but the distance to the extreme on
        // the other side is more than it can hold.
        for (const QDateTime& target :
             {QDateTime(), QDateTime(QDate(200'000'000, 1, 1), QTime(0, 0)),
              QDateTime(QDate(-200'000'000, 1, 1), QTime(0, 0))}) {
            QCOMPARE(findHistoryTimeTargetIndex(records, target, HistoryQueryTargetKind(kind)),
                     std::nullopt);
        }
    }

    void timestampLabel_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("playedAtUtc");
        QTest::addColumn<QString>("reportedAt");
        QTest::addColumn<QString>("label");
        const QString bullet = QStringLiteral(" \u2022 ");
        QTest::newRow("en") << utc << "en"
                            << "2026-03-05 14:07"
                            << "" << QString("3/5/2026" + bullet + "14:07");
        QTest::newRow("pl") << utc << "pl"
                            << "2026-03-05 14:07"
                            << "" << QString("5.03.2026" + bullet + "14:07");
        // Follows a Polish row on purpose of order: a format kept from the locale used before
        // would show here.
        QTest::newRow("en again after pl") << utc << "en"
                                           << "2026-12-25 09:01"
                                           << "" << QString("12/25/2026" + bullet + "09:01");
        // The reported time replaces the clock part only; the day still comes from the moment of
        // the play.
        QTest::newRow("reported time wins") << utc << "pl"
                                            << "2026-03-05 14:07"
                                            << "14:05" << QString("5.03.2026" + bullet + "14:05");
        // 23:30 UTC is 00:30 the next day in Warsaw, so day and time both have to be local.
        QTest::newRow("local day and time in Warsaw")
            << warsaw << "en"
            << "2024-03-05 23:30"
            << "" << QString("3/6/2024" + bullet + "00:30");
        QTest::newRow("summer time in Warsaw") << warsaw << "pl"
                                               << "2024-07-31 22:15"
                                               << "" << QString("1.08.2024" + bullet + "00:15");
    }

    void timestampLabel() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, locale);
        QFETCH(QString, playedAtUtc);
        QFETCH(QString, reportedAt);
        QFETCH(QString, label);
        setZone(zone);
        // Put together by hand in UTC because local() would read the text in the row's zone. The
        // first 10 characters are the date, and the time starts after the space, at 11.
        const QDateTime playedAt(QDate::fromString(playedAtUtc.left(10), Qt::ISODate),
                                 QTime::fromString(playedAtUtc.mid(11), "HH:mm"), Qt::UTC);
        const NowPlayingHistoryEntry entry(1, "a", NowPlaying(), std::nullopt, reportedAt, "",
                                           false, playedAt.toMSecsSinceEpoch());

        QCOMPARE(historyTimestampLabel(entry, locale), label);
    }

    void copyWith_data() {
        QTest::addColumn<QUrl>("cover");  // empty: none given
        QTest::addColumn<QUrl>("expectedCover");
        const QUrl own("https://covers.example/own.jpg");
        const QUrl other("https://covers.example/new.jpg");
        QTest::newRow("new cover") << other << other;
        QTest::newRow("no cover keeps its own") << QUrl() << own;
    }

    void copyWith() {
        QFETCH(QUrl, cover);
        QFETCH(QUrl, expectedCover);
        // The key is made from the old title and differs from what the newer record would give, so
        // the comparison shows whether it is kept.
        const NowPlayingHistoryEntry entry(
            7, QStringLiteral("Kult") + QChar(0) + "Arahja",
            NowPlaying("Arahja", "Kult", "12:00", QJsonObject{{"x", 1}}),
            QUrl("https://covers.example/own.jpg"), "12:00", "2026-03-05 05.03.2026", true, 42);
        const NowPlaying newer("Arahja (live)", "Kult", "12:03", QJsonObject{});

        // Mind the order: copyWith() takes the date before the time, while the constructor takes
        // the time before the date.
        const NowPlayingHistoryEntry copy =
            entry.copyWith(cover.isEmpty() ? std::nullopt : std::optional<QUrl>(cover), newer,
                           "other date", "12:03");

        // Id, key, liked flag and play time stay as they were; the record, date and time are the
        // new ones, and the cover changes only if one is given.
        QCOMPARE(copy, NowPlayingHistoryEntry(entry.id(), entry.trackKey(), newer, expectedCover,
                                              "12:03", "other date", true, 42));
    }

    void trackKeys_data() {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("case") << "Kult"
                              << "ARAHJA" << QString(QStringLiteral("kult") + QChar(0) + "arahja");
        QTest::newRow("outer white space")
            << " Kult\t"
            << "  Arahja " << QString(QStringLiteral("kult") + QChar(0) + "arahja");
        // Lower-casing has to work beyond ASCII, or these letters would stay as they are.
        QTest::newRow("Polish letters")
            << QStringLiteral("ŁĄKA") << QStringLiteral("ŻÓŁW Ś")
            << QString(QStringLiteral("łąka") + QChar(0) + QStringLiteral("żółw ś"));
        QTest::newRow("inner white space kept")
            << "A  B"
            << "C" << QString(QStringLiteral("a  b") + QChar(0) + "c");
        // The white space of the now-playing record: U+0085 is none, U+3000 and U+FEFF are.
        QTest::newRow("next line kept, wide spaces trimmed")
            << QStringLiteral("Kult\u0085\u3000") << QStringLiteral("\uFEFFArahja\u00A0")
            << QString(QStringLiteral("kult\u0085") + QChar(0) + "arahja");
    }

    void trackKeys() {
        QFETCH(QString, artist);
        QFETCH(QString, title);
        QFETCH(QString, normalized);
        const NowPlaying nowPlaying(title, artist, "", QJsonObject{});

        // The reported key joins the texts as they are, with case and white space untouched.
        QCOMPARE(reportedTrackKey(nowPlaying), QString(artist + QChar(0) + title));
        // Artist and title are trimmed each on its own: " Kult\t" and "  Arahja " have white space
        // next to the NUL too, which trimming the joined key at its ends would leave.
        QCOMPARE(normalizedTrackKey(nowPlaying), normalized);
        // A kept key, trimmed or not, makes the same.
        QCOMPARE(normalizedTrackKey(reportedTrackKey(nowPlaying)), normalized);
        // QString::trimmed() would not do in place of trimWhiteSpace(): it strips U+0085 and
        // leaves U+FEFF, the reverse of what the last row expects.
        QCOMPARE(normalizedTrackKey(reportedTrackKey(
                     NowPlaying(trimWhiteSpace(title), trimWhiteSpace(artist), "", QJsonObject{}))),
                 normalized);
    }
};

// The class is declared in this .cpp with Q_OBJECT, so the moc output has to be included after it,
// or its meta-object code would be missing at link time.
QTEST_GUILESS_MAIN(TestHistoryJumpQuery)
#include "tst_history_jump_query.moc"
