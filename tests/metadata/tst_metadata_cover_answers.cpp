/*
 * Checks how the answers of two cover services are turned into a verdict, using HttpAnswer values
 * built by hand. Each row's answer goes to CoverServiceAnswer::judge or MusicBrainzAnswer::judge,
 * and outcome() flattens the verdict or the thrown MetadataException into one string that is
 * compared whole. Two tables hold the rules peculiar to one service, and the last sends the same
 * answer through both. Because the strings include the detail text, rewording a message in a judge
 * breaks rows here.
 */
#include <QTest>

#include "metadata/cover_service_answer.h"
#include "metadata/http_exchange.h"
#include "metadata/metadata_exception.h"
#include "metadata/music_brainz_answer.h"

// Lets HttpAnswer travel in a QVariant, which the last table needs for its column and for QFETCH.
// It has to stay at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(HttpAnswer)

namespace {

// The expected URLs keep the scheme, host and port but drop covers.php: image paths are attached
// to the root of this origin.
const QUrl coversUri(QStringLiteral("https://covers.test:8443/covers.php"));
const QUrl coverArtArchive(QStringLiteral("https://caa.test"));

// The final false means the body arrived whole; rows that need true or another content type build
// the HttpAnswer themselves.
HttpAnswer jsonAnswer(const QByteArray& body, int status = 200) {
    return HttpAnswer{status, "application/json", body, false};
}

/// Runs `judge`; yields "<detail> -> <url or none>", or "fails: <message>".
template <typename Judge>
QString outcome(Judge judge) {
    // Only MetadataException becomes text here. Another exception type would leave the test
    // function instead of matching a "fails:" row.
    try {
        const CoverAnswerVerdict verdict = judge();
        return verdict.detail + " -> " +
               (verdict.cover ? verdict.cover->imageUrl.toString(QUrl::FullyEncoded) : "none");
    } catch (const MetadataException& failure) {
        return "fails: " + failure.message();
    }
}

}  // namespace

// Qt Test pairs the slots by name: it runs X_data() first, then X() once for each row.
class TestMetadataCoverAnswers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void coverService_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // An entry reads as directory, file, an unused element, width, then two numbers a and b
        // with ratio = |a/b - 1|. Here 500/400 gives 0.25 and 400/400 gives 0, so the narrower
        // image wins.
        QTest::newRow("squarest entry")
            << QByteArray(
                   R"([[["c/","wide.jpg",0,500,500,400],["c/","square.jpg",0,300,400,400]]])")
            << "selected group=0 width=300 ratio=0.000 https://covers.test:8443/c/square.jpg -> "
               "https://covers.test:8443/c/square.jpg";
        // All three ratios are 0, so width decides: 600 beats 300. Between b.jpg and c.jpg, both
        // 600, the earlier entry stays.
        QTest::newRow("equal ratio, wider wins, whatever the order")
            << QByteArray(
                   R"([[["c/","b.jpg",0,600,1,1],["c/","a.jpg",0,300,2,2],["c/","c.jpg",0,600,3,3]]])")
            << "selected group=0 width=600 ratio=0.000 https://covers.test:8443/c/b.jpg -> "
               "https://covers.test:8443/c/b.jpg";
        // The last number is the divisor. With 0 the entry drops out despite its width of 999, and
        // 480/640 leaves a ratio of 0.250.
        QTest::newRow("zero divisor skipped")
            << QByteArray(R"([[["c/","zero.jpg",0,999,0,0],["c/","ok.jpg",0,640,480,640]]])")
            << "selected group=0 width=640 ratio=0.250 https://covers.test:8443/c/ok.jpg -> "
               "https://covers.test:8443/c/ok.jpg";
        // An entry with too few elements is skipped, not an error. The ratio is |1/3 - 1| = 0.667.
        QTest::newRow("second group named by its index")
            << QByteArray(R"([[["c/","short.jpg",0,1]],[["c/","ok.jpg",0,1,1,3]]])")
            << "selected group=1 width=1 ratio=0.667 https://covers.test:8443/c/ok.jpg -> "
               "https://covers.test:8443/c/ok.jpg";
        // Skipped groups still count towards the index, hence group=4. The entry [1,2] does not
        // fail although its first element is a number, so length is checked before the path text.
        QTest::newRow("groups and entries of other kinds skipped")
            << QByteArray(R"([{"a":1},"x",[],[[1,2],"e",null],[["c/","ok.jpg",0,1,1,1]]])")
            << "selected group=4 width=1 ratio=0.000 https://covers.test:8443/c/ok.jpg -> "
               "https://covers.test:8443/c/ok.jpg";
        // Text is trimmed and may be hexadecimal: 0x280 is 640. The real 640.9 is cut to 640; left
        // as it is, the ratio would print as 0.001.
        QTest::newRow("numbers as text and reals")
            << QByteArray(R"([[["c/","t.jpg",null," 640 ","0x280",640.9]]])")
            << "selected group=0 width=640 ratio=0.000 https://covers.test:8443/c/t.jpg -> "
               "https://covers.test:8443/c/t.jpg";
        // A null path part only skips its entry, whereas a number in the same place fails the
        // whole answer.
        QTest::newRow("null path part skips the entry")
            << QByteArray(R"([[[null,"a.jpg",0,1,1,1],["c/",null,0,1,1,1]]])")
            << "no valid cover candidates from 1 groups -> none";
        QTest::newRow("unreadable number skips the entry")
            << QByteArray(R"([[["c/","a.jpg",0,"wide",1,1],["c/","b.jpg",0,1,true,1]]])")
            << "no valid cover candidates from 1 groups -> none";
        // The best entry is picked before its path is looked at. Ratio 0 wins group 0 but has no
        // path, so the group is given up without falling back to worse.jpg, and group 1 is taken
        // although its ratio is 2.
        QTest::newRow("best entry without a path spoils its group")
            << QByteArray(
                   R"([[["","",0,1,1,1],["c/","worse.jpg",0,1,2,1]],[["c/","next.jpg",0,1,3,1]]])")
            << "selected group=1 width=1 ratio=2.000 https://covers.test:8443/c/next.jpg -> "
               "https://covers.test:8443/c/next.jpg";
        // Resolved as a relative reference, a leading "//" would switch to other.host. The path is
        // appended after the origin and a slash instead, which gives three slashes.
        QTest::newRow("path that looks like another host stays on the origin")
            << QByteArray("[[[\"//other.host/\",\"x.jpg\",0,1,1,1]]]")
            << "selected group=0 width=1 ratio=0.000 https://covers.test:8443///other.host/x.jpg "
               "-> "
               "https://covers.test:8443///other.host/x.jpg";
        // The slash after the port matters: without it, the text before "@" would read as user
        // info and evil.test as the host.
        QTest::newRow("path with credentials stays on the origin")
            << QByteArray(R"([[["user:pw@evil.test/","x.jpg",0,1,1,1]]])")
            << "selected group=0 width=1 ratio=0.000 "
               "https://covers.test:8443/user:pw@evil.test/x.jpg -> "
               "https://covers.test:8443/user:pw@evil.test/x.jpg";
        QTest::newRow("not an array")
            << QByteArray(R"({"covers":[]})") << "unexpected payload (object) -> none";
        QTest::newRow("json null") << QByteArray("null") << "unexpected payload (null) -> none";
        QTest::newRow("empty array") << QByteArray("[]") << "empty payload -> none";
        QTest::newRow("white space only") << QByteArray(" \r\n ") << "empty payload -> none";
        QTest::newRow("not json") << QByteArray("<html>oops</html>")
                                  << "non-json payload: <html>oops</html> | parseError=illegal "
                                     "number at offset 0 -> none";
        // 1e400 does not fit a double, so parsing fails for the whole body, unlike an unreadable
        // number inside valid JSON, which costs one entry. Offset 19 is just past the number.
        QTest::newRow("number out of range")
            << QByteArray(R"([[["c/","a",0,1e400,1,1]]])")
            << "non-json payload: [[[\"c/\",\"a\",0,1e400,1,1]]] | "
               "parseError=illegal number at offset 19 -> none";
        QTest::newRow("path text is not text")
            << QByteArray(R"([[["c/",7,0,1,1,1]]])")
            << "fails: cover service entry element 1 is not text (number)";
        // The divisor is 0 as well. If numbers were checked first, the entry would be skipped
        // quietly and the wrong type would go unreported.
        QTest::newRow("path text checked before the numbers")
            << QByteArray(R"([[[{},"a",0,1,1,0]]])")
            << "fails: cover service entry element 0 is not text (object)";
    }
    void coverService() {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(outcome([&] { return CoverServiceAnswer::judge(jsonAnswer(body), coversUri); }),
                 expected);
    }

    void musicBrainz_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // The address appears twice in a successful outcome, once in the detail and once as the
        // cover URL.
        const QString art = QStringLiteral("https://caa.test/release/%1/front-500");
        QTest::newRow("empty id skipped")
            << QByteArray(R"({"releases":[{"id":"","title":"A"},{"id":"0f3e-AB12","title":"B"}]})")
            << "selected release=\"B\" mbid=0f3e-AB12 " + art.arg("0f3e-AB12") + " -> " +
                   art.arg("0f3e-AB12");
        QTest::newRow("title falls back to the candidate")
            << QByteArray(R"({"releases":[{"id":"abc","title":null}]})")
            << "selected release=\"Candidate\" mbid=abc " + art.arg("abc") + " -> " +
                   art.arg("abc");
        // A title of 5 would throw if read, so this row passes only while the id is checked before
        // the title.
        QTest::newRow("title of a skipped release is not read")
            << QByteArray(R"({"releases":[{"id":null,"title":5},{"id":"abc"}]})")
            << "selected release=\"Candidate\" mbid=abc " + art.arg("abc") + " -> " +
                   art.arg("abc");
        QTest::newRow("title cannot forge a log line")
            << QByteArray(R"({"releases":[{"id":"abc","title":"A\nB"}]})")
            << "selected release=\"A\\u000aB\" mbid=abc " + art.arg("abc") + " -> " +
                   art.arg("abc");
        // An id goes into the URL path, so slashes, dots and "?" rule it out. "g1" fails too, as g
        // is no hexadecimal digit.
        QTest::newRow("ids that are no identifiers")
            << QByteArray(
                   R"({"releases":[{"id":"../../x"},{"id":"abc/def"},{"id":"a?b"},{"id":"g1"}]})")
            << "no usable release ids in 4 releases -> none";
        // Elements that are not objects are skipped but still counted in the 4.
        QTest::newRow("no usable ids")
            << QByteArray(R"({"releases":[1,"x",{"id":null},{"title":"t"}]})")
            << "no usable release ids in 4 releases -> none";
        QTest::newRow("empty releases")
            << QByteArray(R"({"releases":[]})") << "no releases found -> none";
        QTest::newRow("releases missing")
            << QByteArray(R"({"count":0})") << "no releases found -> none";
        QTest::newRow("releases not an array")
            << QByteArray(R"({"releases":{"id":"abc"}})") << "no releases found -> none";
        QTest::newRow("array") << QByteArray("[]") << "unexpected payload (array) -> none";
        QTest::newRow("text") << QByteArray("\"x\"") << "unexpected payload (string) -> none";
        QTest::newRow("id not text") << QByteArray(R"({"releases":[{"id":5}]})")
                                     << "fails: MusicBrainz release id is not text (number)";
        QTest::newRow("winner's title not text")
            << QByteArray(R"({"releases":[{"id":"abc","title":[]}]})")
            << "fails: MusicBrainz release title is not text (array)";
    }
    void musicBrainz() {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(outcome([&] {
                     return MusicBrainzAnswer::judge(jsonAnswer(body), coverArtArchive,
                                                     QStringLiteral("Candidate"));
                 }),
                 expected);
    }

    void answersBothServicesJudgeAlike_data() {
        QTest::addColumn<HttpAnswer>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("status") << jsonAnswer("[]", 404) << "http 404 -> none";
        // The status is judged first, so neither the size flag nor the content type shows in the
        // result.
        QTest::newRow("status before size")
            << HttpAnswer{503, "text/html", QByteArray(10, 'x'), true} << "http 503 -> none";
        // The flag decides, not the length, as this body is far below the limit. The excerpt is
        // trimmed, its line break becomes a space, and it is cut at 220 characters: 6 for the
        // opening plus 214.
        QTest::newRow("too large")
            << HttpAnswer{200, "application/json", "  {\"a\":\n" + QByteArray(3000, 'x'), true}
            << "non-json payload: {\"a\": " + QString(214, 'x') +
                   "... | parseError=body larger than 2097152 bytes refused -> none";
        QTest::newRow("long body shortened")
            << jsonAnswer("<" + QByteArray(300, 'y'))
            << "non-json payload: <" + QString(219, 'y') +
                   "... | parseError=illegal number at offset 0 -> none";
        // The byte 0xFF never occurs in UTF-8. This throws instead of giving a verdict without a
        // cover.
        QTest::newRow("invalid bytes fail")
            << jsonAnswer("[\"\xFF\"]") << "fails: body is not valid UTF-8";
        // A lone 0xA0 is invalid UTF-8 but a no-break space in Latin-1. With no content type the
        // body is read as Latin-1 and trimmed to "[]".
        QTest::newRow("latin-1 without type")
            << HttpAnswer{200, {}, "\xA0[]\xA0", false} << "empty payload -> none";
    }
    void answersBothServicesJudgeAlike() {
        QFETCH(HttpAnswer, answer);
        QFETCH(QString, expected);
        QCOMPARE(outcome([&] { return CoverServiceAnswer::judge(answer, coversUri); }), expected);
        QString forMusicBrainz = expected;
        // An empty array is an empty answer for one service but the wrong root type for the other.
        // In rows without that text the replacement changes nothing.
        forMusicBrainz.replace("empty payload", "unexpected payload (array)");
        QCOMPARE(outcome([&] { return MusicBrainzAnswer::judge(answer, coverArtArchive, "t"); }),
                 forMusicBrainz);
    }
};

// No GUI application is created, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestMetadataCoverAnswers)
#include "tst_metadata_cover_answers.moc"
