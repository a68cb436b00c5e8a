/*
 * Exports play history to CSV and JSON and checks that a separate parser gets the fields back as
 * they went in. entriesOf turns the shared plays table into history entries, writeFile stores them
 * in a temporary folder, and the rows or objects read back are compared with the same table by
 * index, so the export has to keep the order. Smaller tests cover the UTC offset in the played-at
 * text, an empty history and a path that cannot be written.
 */
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "history/history_export.h"

namespace {

struct Play {
    QString playedAt;  // as exported, at +01:00
    QString artist;
    QString title;
    QString cover;
    bool liked;
};

// What breaks a naive writer: separators, quotes, line ends inside a field, letters beyond
// ASCII, an empty artist and a play without a cover.
const QList<Play> plays = {
    {QStringLiteral("2026-03-01T11:15:00+01:00"), QStringLiteral("Kult, Kazik"),
     QStringLiteral("Arahja \"live\""), QStringLiteral("https://covers.example/a%20b.jpg"), true},
    {QStringLiteral("2026-03-01T10:59:30+01:00"), QStringLiteral("Łona i Webber"),
     QStringLiteral("Żółć\nna dwa wiersze\r\ni trzy"), QString(), false},
    {QStringLiteral("2026-02-28T23:00:00+01:00"), QString(), QStringLiteral("\"\",\"\""),
     QStringLiteral("http://127.0.0.1:9/c.png"), false},
};

// The text's offset is lost when it becomes milliseconds since the epoch, so playedAt comes back
// word for word only if the export is given plusOne.
QList<NowPlayingHistoryEntry> entriesOf(const QList<Play>& list) {
    QList<NowPlayingHistoryEntry> entries;
    qint64 id = 0;
    for (const Play& play : list) {
        const qint64 at = QDateTime::fromString(play.playedAt, Qt::ISODate).toMSecsSinceEpoch();
        std::optional<QUrl> cover;
        // An empty cover text stands for no cover, so the entry gets nullopt rather than an empty
        // QUrl.
        if (!play.cover.isEmpty()) {
            cover = QUrl(play.cover);
        }
        // Ids count from 1, and the key is artist and title joined by a NUL character.
        entries.append(NowPlayingHistoryEntry(++id, play.artist + QChar(0) + play.title,
                                              NowPlaying(play.title, play.artist, {}, {}), cover,
                                              {}, {}, play.liked, at));
    }
    return entries;
}

// 3600 seconds east of UTC; has to agree with the +01:00 written in plays.
const QTimeZone plusOne(3600);

}  // namespace

class TstHistoryExport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The file is read back by Python's csv module, not by our own reader, so both the
    // quoting and the line ends are checked against what other programs expect.
    void csvReadsBackExactly() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.csv"));
        QCOMPARE(HistoryExport::formatForPath(path), HistoryExport::Format::csv);
        // writeFile gives nullopt on success and an error text otherwise.
        QCOMPARE(
            HistoryExport::writeFile(path, HistoryExport::Format::csv, entriesOf(plays), plusOne),
            std::nullopt);
        QFile written(path);
        // Opened without QIODevice::Text, so the "\r\n" pairs reach the checks untranslated.
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        QVERIFY(bytes.startsWith("played_at,artist,title,cover_url,liked\r\n"));
        // The last play is not liked, and its record still has to end with a line end.
        QVERIFY(bytes.endsWith("false\r\n"));

        QProcess python;
        // newline='' keeps Python from translating the "\n" and "\r\n" inside the second title,
        // and strict=True makes the reader raise an error on bad quoting instead of guessing.
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import csv,sys,json\n"
                                     "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                     "    json.dump(list(csv.reader(f, strict=True)), sys.stdout)"),
                      path});
        // False when python3 cannot be started as well as after 30 seconds.
        QVERIFY(python.waitForFinished(30'000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        const QJsonArray rows = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        QCOMPARE(rows.size(), plays.size() + 1);
        QCOMPARE(rows[0].toArray(),
                 (QJsonArray{"played_at", "artist", "title", "cover_url", "liked"}));
        // Row 0 is the header, so play i is read from row i + 1.
        for (qsizetype i = 0; i < plays.size(); ++i) {
            const QJsonArray row = rows[i + 1].toArray();
            const Play& play = plays[i];
            QCOMPARE(row.size(), 5);
            QCOMPARE(row[0].toString(), play.playedAt);
            QCOMPARE(row[1].toString(), play.artist);
            QCOMPARE(row[2].toString(), play.title);
            QCOMPARE(row[3].toString(), play.cover);
            QCOMPARE(row[4].toString(), QLatin1String(play.liked ? "true" : "false"));
        }
    }

    void jsonReadsBackExactly() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        QCOMPARE(HistoryExport::formatForPath(path), HistoryExport::Format::json);
        QCOMPARE(
            HistoryExport::writeFile(path, HistoryExport::Format::json, entriesOf(plays), plusOne),
            std::nullopt);
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QJsonParseError error;
        const QJsonDocument written = QJsonDocument::fromJson(in.readAll(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(written.isArray());
        const QJsonArray objects = written.array();
        QCOMPARE(objects.size(), plays.size());
        for (qsizetype i = 0; i < plays.size(); ++i) {
            const QJsonObject object = objects[i].toObject();
            const Play& play = plays[i];
            // Five keys are expected for the play without a cover too; toString() gives an empty
            // string for null and "" alike, so either passes below.
            QCOMPARE(object.size(), 5);
            QCOMPARE(object[u"played_at"].toString(), play.playedAt);
            QCOMPARE(object[u"artist"].toString(), play.artist);
            QCOMPARE(object[u"title"].toString(), play.title);
            QCOMPARE(object[u"cover_url"].toString(), play.cover);
            // toBool() gives false for a value of another kind, so without this check a string
            // "false" would pass for the plays not liked.
            QVERIFY(object[u"liked"].isBool());
            QCOMPARE(object[u"liked"].toBool(), play.liked);
        }
    }

    void playedAtCarriesItsOffset_data() {
        QTest::addColumn<QTimeZone>("zone");
        QTest::addColumn<QString>("expected");
        QTest::newRow("UTC") << QTimeZone(0) << "2026-03-01T10:15:00+00:00";
        // The offset is -12600 seconds: 10:15 UTC less 3:30 is 06:45.
        QTest::newRow("behind UTC, half hours")
            << QTimeZone(-(3 * 3600 + 1800)) << "2026-03-01T06:45:00-03:30";
        QTest::newRow("named zone in summer time")
            << QTimeZone("Europe/Warsaw") << "2026-07-01T12:15:00+02:00";
    }
    void playedAtCarriesItsOffset() {
        QFETCH(QTimeZone, zone);
        QFETCH(QString, expected);
        // The expected text is also the input: it is read as a moment, which the export has to
        // write in the given zone with the same offset.
        const QDateTime at = QDateTime::fromString(expected, Qt::ISODate);
        const QList<NowPlayingHistoryEntry> entries = {NowPlayingHistoryEntry(
            1, QStringLiteral("k"), NowPlaying(QStringLiteral("T"), QStringLiteral("A"), {}, {}),
            std::nullopt, {}, {}, false, at.toMSecsSinceEpoch())};
        const QJsonArray objects =
            QJsonDocument::fromJson(HistoryExport::toJson(entries, zone)).array();
        QCOMPARE(objects[0][u"played_at"].toString(), expected);
        QVERIFY(HistoryExport::toCsv(entries, zone)
                    .contains(QByteArray(expected.toUtf8() + ",A,T,,false")));
    }

    void emptyHistoryIsTheHeaderAlone() {
        QCOMPARE(HistoryExport::toCsv({}),
                 QByteArray("played_at,artist,title,cover_url,liked\r\n"));
        QCOMPARE(QJsonDocument::fromJson(HistoryExport::toJson({})).array(), QJsonArray());
    }

    void unwritablePathIsReported() {
        QTemporaryDir dir;
        // Neither folder exists in the fresh temporary directory, and the writer is expected to
        // report that rather than create them.
        const QString path = dir.filePath(QStringLiteral("missing/folder/history.csv"));
        const std::optional<QString> error =
            HistoryExport::writeFile(path, HistoryExport::Format::csv, entriesOf(plays));
        QVERIFY(error.has_value());
        QVERIFY(!error->isEmpty());
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(TstHistoryExport)
#include "tst_history_export.moc"
