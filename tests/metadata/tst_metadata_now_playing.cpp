/*
 * Checks how NowPlaying turns a JSON object into trimmed texts and two flags, isStationMeta() and
 * hasTrack(). The flags depend on each other: a track needs a title and an artist, and must not be
 * station metadata, which is recognised by "radio kov" in some text value. The main table covers
 * accepted input, a second one covers fields of the wrong type, and two single tests cover deep
 * nesting and a record built directly through the constructor.
 */
#include <QJsonDocument>
#include <QTest>

#include "metadata/metadata_exception.h"
#include "metadata/now_playing.h"

class TestMetadataNowPlaying : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fromJson_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("reportedAt");
        QTest::addColumn<bool>("stationMeta");
        QTest::addColumn<bool>("hasTrack");
        QTest::newRow("track, trimmed")
            << QByteArray(R"({"title":"  Song Title  ","author":"Band"})") << "Song Title"
            << "Band"
            << "" << false << true;
        // Only the outer blanks go; the text inside is kept as sent, so an unusual date format
        // cannot fail.
        QTest::newRow("time stamp trimmed, never parsed")
            << QByteArray(R"({"title":"S","author":"B","date_time":" 14.12 9:28 "})") << "S"
            << "B"
            << "14.12 9:28" << false << true;
        QTest::newRow("no author") << QByteArray(R"({"title":"Song"})") << "Song"
                                   << ""
                                   << "" << false << false;
        // An explicit null counts as an absent field, while other values that are not text throw.
        QTest::newRow("null author") << QByteArray(R"({"title":"Song","author":null})") << "Song"
                                     << ""
                                     << "" << false << false;
        // The doubled backslashes leave the escapes to the JSON parser. U+FEFF is not white space
        // to QString::trimmed(), so trimming has to handle it separately.
        QTest::newRow("white space title")
            << QByteArray("{\"title\":\" \\u3000\\ufeff \",\"author\":\"Band\"}") << ""
            << "Band"
            << "" << false << false;
        // Title and artist are both present, yet there is no track: the station flag overrides
        // them.
        QTest::newRow("station title")
            << QByteArray(R"({"title":"Radio KOV","author":"Jingle"})") << "Radio KOV"
            << "Jingle"
            << "" << true << false;
        QTest::newRow("station artist, any case")
            << QByteArray(R"({"title":"News","author":"rADIO kov team"})") << "News"
            << "rADIO kov team"
            << "" << true << false;
        // The search goes through nested arrays and objects of the raw record, not just the known
        // fields.
        QTest::newRow("needle deep in raw")
            << QByteArray(
                   R"({"title":"S","author":"B","x":{"y":[1,true,null,{"z":"Jingle RADIO Kov"}]}})")
            << "S"
            << "B"
            << "" << true << false;
        // U+212A, the Kelvin sign, has "k" as its lower case, so the text matches only if case is
        // handled by Unicode rules, not just for ASCII.
        QTest::newRow("kelvin sign lowers to k")
            << QByteArray("{\"title\":\"S\",\"author\":\"B\",\"x\":\"radio \\u212aov\"}") << "S"
            << "B"
            << "" << true << false;
        QTest::newRow("keys are not values")
            << QByteArray(R"({"title":"S","author":"B","radio kov":1})") << "S"
            << "B"
            << "" << false << true;
        QTest::newRow("numbers, booleans and null never match")
            << QByteArray(R"({"title":"S","author":"B","n":1,"b":false,"z":null,"a":[]})") << "S"
            << "B"
            << "" << false << true;
        // Each value is searched on its own. Joining title and artist would give "Radio KOV" and
        // wrongly drop a real track.
        QTest::newRow("split needle")
            << QByteArray(R"({"title":"Radio","author":"KOV"})") << "Radio"
            << "KOV"
            << "" << false << true;
    }
    void fromJson() {
        QFETCH(QByteArray, json);
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, reportedAt);
        QFETCH(bool, stationMeta);
        QFETCH(bool, hasTrack);
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        // A typing error in a row's JSON would yield an empty object; this stops the row before it
        // tests the wrong thing.
        QVERIFY(!object.isEmpty());
        const NowPlaying record = NowPlaying::fromJson(object);
        QCOMPARE(record.title(), title);
        QCOMPARE(record.artist(), artist);
        QCOMPARE(record.reportedAt(), reportedAt);
        QCOMPARE(record.raw(), object);  // untrimmed, whole
        QCOMPARE(record.isStationMeta(), stationMeta);
        QCOMPARE(record.hasTrack(), hasTrack);
    }

    void fieldThatIsNotTextFails_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        QTest::newRow("number title") << QByteArray(R"({"title":5,"author":"B"})")
                                      << R"(now-playing field "title" is not text (number))";
        QTest::newRow("array author") << QByteArray(R"({"title":"S","author":["B"]})")
                                      << R"(now-playing field "author" is not text (array))";
        // Title and author are missing here, which is no error, so the message can only come from
        // date_time.
        QTest::newRow("object time stamp")
            << QByteArray(R"({"date_time":{}})")
            << R"(now-playing field "date_time" is not text (object))";
        QTest::newRow("boolean title") << QByteArray(R"({"title":false})")
                                       << R"(now-playing field "title" is not text (boolean))";
    }
    void fieldThatIsNotTextFails() {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        try {
            NowPlaying::fromJson(QJsonDocument::fromJson(json).object());
            // Reached only when nothing was thrown; without it, a silently accepted field would
            // pass the test.
            QFAIL("parsed");
        } catch (const MetadataException& failure) {
            QCOMPARE(failure.message(), message);
            // what() carries the class name as a prefix and is UTF-8, while message() is the bare
            // text.
            QCOMPARE(QString::fromUtf8(failure.what()), "MetadataException: " + message);
        }
    }

    void needleAtTheParserDepthLimit() {
        // As deep as the JSON parser allows: the walk must neither miss it nor overflow.
        const int depth = 1000;
        // The outer object plus 1000 arrays puts the text 1001 levels down.
        const QByteArray json =
            "{\"title\":\"S\",\"author\":\"B\",\"x\":" + QByteArray(depth, '[') + "\"RADIO KOV\"" +
            QByteArray(depth, ']') + "}";
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        // If the parser refused the nesting, the object would be empty, and the next check would
        // fail for a reason unrelated to the search.
        QVERIFY(!object.isEmpty());
        QVERIFY(NowPlaying::fromJson(object).isStationMeta());
    }

    void initialRecordHasNoTrack() {
        // The raw object is empty, so the station flag here must come from the artist argument
        // itself.
        const NowPlaying initial(QString(), QStringLiteral("Radio KOV"), QString(), {});
        QVERIFY(initial.isStationMeta());
        QVERIFY(!initial.hasTrack());
    }
};

QTEST_GUILESS_MAIN(TestMetadataNowPlaying)
#include "tst_metadata_now_playing.moc"
