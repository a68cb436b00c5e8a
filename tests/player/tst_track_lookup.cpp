/*
 * Checks the two texts that TrackLookup makes from an artist and a title: the line to copy and the
 * MusicBrainz search URL. Both tests are tables of inputs and exact results. The URL is compared
 * encoded and decoded, since the title passes through two layers of quoting, first for the search
 * syntax and then for the URL.
 */
#include <QTest>
#include <QUrlQuery>

#include "player/track_lookup.h"

using namespace Qt::StringLiterals;

class TstTrackLookup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void copiedText_data();
    void copiedText();
    void searchUrl_data();
    void searchUrl();
};

void TstTrackLookup::copiedText_data() {
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both") << u"Kult"_s << u"Arahja"_s << u"Kult \u2013 Arahja"_s;
    QTest::newRow("no artist") << QString() << u"Jingle"_s << u"Jingle"_s;
    // An artist of nothing but white space counts as missing, so the dash goes too, and the title
    // is trimmed.
    QTest::newRow("blank artist, padded title") << u"  \t"_s << u"  Jingle "_s << u"Jingle"_s;
    // Copied text is not a query, so quotes and backslashes stay unescaped here.
    QTest::newRow("Polish letters and quotes") << u"Zażółć \"Gęślą\""_s << u"Jaźń, \\ część"_s
                                               << u"Zażółć \"Gęślą\" \u2013 Jaźń, \\ część"_s;
}

void TstTrackLookup::copiedText() {
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(QString, expected);
    QCOMPARE(TrackLookup::copiedText(artist, title), expected);
}

void TstTrackLookup::searchUrl_data() {
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    // The query the site receives once decoded, and the encoded query string of the URL.
    QTest::addColumn<QString>("luceneQuery");
    QTest::addColumn<QString>("encodedQuery");
    QTest::newRow("plain") << u"Kult"_s << u"Arahja"_s
                           << u"recording:\"Arahja\" AND artist:\"Kult\""_s
                           << u"query=recording%3A%22Arahja%22%20AND%20artist%3A%22Kult%22"
                              "&type=recording"_s;
    QTest::newRow("no artist") << QString() << u"Arahja"_s << u"recording:\"Arahja\""_s
                               << u"query=recording%3A%22Arahja%22&type=recording"_s;
    // The title is the four characters x, backslash, quote, y. Inside the quoted phrase the
    // backslash and the quote each get a backslash in front, which makes six characters, and the
    // URL then carries them as x%5C%5C%5C%22y.
    QTest::newRow("quotes and backslash")
        << u"A \"B\""_s << u"x\\\"y"_s << u"recording:\"x\\\\\\\"y\" AND artist:\"A \\\"B\\\"\""_s
        << u"query=recording%3A%22x%5C%5C%5C%22y%22%20AND%20artist%3A%22A%20%5C%22B%5C%22%22"
           "&type=recording"_s;
    QTest::newRow("Polish letters")
        << u"Łona"_s << u"Żółć"_s << u"recording:\"Żółć\" AND artist:\"Łona\""_s
        << u"query=recording%3A%22%C5%BB%C3%B3%C5%82%C4%87%22%20AND%20"
           "artist%3A%22%C5%81ona%22&type=recording"_s;
    // Characters that would end the query or change its meaning if they were left as they are.
    QTest::newRow("ampersand, plus, hash, percent")
        << u"A&B"_s << u"1+1=2 #1 100%"_s << u"recording:\"1+1=2 #1 100%\" AND artist:\"A&B\""_s
        << u"query=recording%3A%221%2B1%3D2%20%231%20100%25%22%20AND%20artist%3A%22A%26B%22"
           "&type=recording"_s;
}

void TstTrackLookup::searchUrl() {
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(QString, luceneQuery);
    QFETCH(QString, encodedQuery);
    const QUrl url = TrackLookup::musicBrainzSearchUrl(artist, title);
    QVERIFY2(url.isValid(), qPrintable(url.errorString()));
    QCOMPARE(url.scheme(), u"https"_s);
    QCOMPARE(url.host(), u"musicbrainz.org"_s);
    QCOMPARE(url.path(), u"/search"_s);
    // The decoded check below is not enough: QUrl leaves a bare + as it is, while form decoding
    // reads it as a space, so the test insists on %2B.
    QCOMPARE(url.query(QUrl::FullyEncoded), encodedQuery);
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue(u"query"_s, QUrl::FullyDecoded), luceneQuery);
    QCOMPARE(query.queryItemValue(u"type"_s), u"recording"_s);
    // What the browser is handed round-trips to the same URL.
    QCOMPARE(QUrl::fromEncoded(url.toEncoded(QUrl::FullyEncoded), QUrl::StrictMode), url);
}

QTEST_GUILESS_MAIN(TstTrackLookup)
#include "tst_track_lookup.moc"
