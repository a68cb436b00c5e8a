#include <QTest>

#include "config/station_config.h"
#include "stream/failover_policy.h"
#include "stream/radio_endpoint.h"

namespace {

QStringList ids(const QList<RadioEndpoint>& endpoints) {
    QStringList result;
    for (const RadioEndpoint& endpoint : endpoints) {
        result << endpoint.id();
    }
    return result;
}

}  // namespace

class TestEndpoints : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tableHoldsTheFourMirrorsInOrder() {
        const QList<RadioEndpoint> table = radioKovEndpoints(StationConfig::defaults());
        QCOMPARE(ids(table),
                 (QStringList{"nadaje-mp3-128", "nadaje-aac-64", "yrt-mp3-320", "yrt-mp3-192"}));
        QCOMPARE(table[0].label(), QStringLiteral("NADAJE 128"));
        QCOMPARE(table[1].label(), QStringLiteral("NADAJE AAC"));
        QCOMPARE(table[2].label(), QStringLiteral("KOV HQ 320"));
        QCOMPARE(table[3].label(), QStringLiteral("KOV 192"));
        QCOMPARE(table[0].shortDescription(), QStringLiteral("MP3 128 kbps"));
        QCOMPARE(table[1].shortDescription(), QStringLiteral("AAC+ 64 kbps"));
        QCOMPARE(table[2].shortDescription(), QStringLiteral("MP3 320 kbps"));
        QCOMPARE(table[1].format(), StreamFormat::aac);
        QCOMPARE(table[3].bitrateKbps(), 192);

        for (const RadioEndpoint& endpoint : table) {
            QCOMPARE(endpoint.url().scheme(), QStringLiteral("https"));
            QVERIFY(!endpoint.url().hasQuery());
        }
        QCOMPARE(table[0].url().port(), 9221);
        QCOMPARE(table[0].url().path(), QStringLiteral("/kov"));
        QCOMPARE(table[1].url().port(), 9229);
        QCOMPARE(table[1].url().path(), QStringLiteral("/kov.aac"));
        QCOMPARE(table[2].url().port(), 8001);
        QCOMPARE(table[2].url().path(), QStringLiteral("/radiokov"));
        QCOMPARE(table[3].url().path(), QStringLiteral("/radiokov192"));
        QVERIFY(table[0].url().host() != table[1].url().host());
        QCOMPARE(table[2].url().host(), table[3].url().host());
    }

    void hostsComeFromTheConfiguration() {
        StationConfig config = StationConfig::defaults();
        config.streamHostingPrimary = QUrl("http://127.0.0.1:4001");
        config.streamHostingSecondary = QUrl("http://127.0.0.1:4002");
        config.operatorStreams = QUrl("http://127.0.0.1:4003");
        const QList<RadioEndpoint> table = radioKovEndpoints(config);
        QCOMPARE(table[0].url(), QUrl("http://127.0.0.1:4001/kov"));
        QCOMPARE(table[1].url(), QUrl("http://127.0.0.1:4002/kov.aac"));
        QCOMPARE(table[2].url(), QUrl("http://127.0.0.1:4003/radiokov"));
        QCOMPARE(table[3].url(), QUrl("http://127.0.0.1:4003/radiokov192"));
    }

    void order_data() {
        QTest::addColumn<QString>("lastEndpointId");  // "<none>" for no last endpoint
        QTest::addColumn<StreamQuality>("quality");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no last, normal")
            << "<none>" << StreamQuality::normal
            << QStringList{"nadaje-mp3-128", "nadaje-aac-64", "yrt-mp3-192", "yrt-mp3-320"};
        QTest::newRow("no last, high")
            << "<none>" << StreamQuality::high
            << QStringList{"yrt-mp3-320", "yrt-mp3-192", "nadaje-aac-64", "nadaje-mp3-128"};
        QTest::newRow("last 192 moves to front, normal")
            << "yrt-mp3-192" << StreamQuality::normal
            << QStringList{"yrt-mp3-192", "nadaje-mp3-128", "nadaje-aac-64", "yrt-mp3-320"};
        QTest::newRow("last AAC moves to front, high")
            << "nadaje-aac-64" << StreamQuality::high
            << QStringList{"nadaje-aac-64", "yrt-mp3-320", "yrt-mp3-192", "nadaje-mp3-128"};
        QTest::newRow("unknown last keeps tier order")
            << "unknown" << StreamQuality::high
            << QStringList{"yrt-mp3-320", "yrt-mp3-192", "nadaje-aac-64", "nadaje-mp3-128"};
        QTest::newRow("last already first")
            << "nadaje-mp3-128" << StreamQuality::normal
            << QStringList{"nadaje-mp3-128", "nadaje-aac-64", "yrt-mp3-192", "yrt-mp3-320"};
    }

    void order() {
        QFETCH(QString, lastEndpointId);
        QFETCH(StreamQuality, quality);
        QFETCH(QStringList, expected);
        const std::optional<QString> last =
            lastEndpointId == "<none>" ? std::nullopt : std::optional(lastEndpointId);
        QCOMPARE(ids(endpointOrder(last, quality, radioKovEndpoints(StationConfig::defaults()))),
                 expected);
    }

    void failuresWalkTheOrderAndWrap() {
        FailoverPolicy policy(endpointOrder(std::nullopt, StreamQuality::normal,
                                            radioKovEndpoints(StationConfig::defaults())));
        QCOMPARE(policy.current().id(), QStringLiteral("nadaje-mp3-128"));
        QStringList visited;
        for (int i = 0; i < 4; ++i) {
            visited << policy.markFailureAndAdvance().id();
        }
        QCOMPARE(visited,
                 (QStringList{"nadaje-aac-64", "yrt-mp3-192", "yrt-mp3-320", "nadaje-mp3-128"}));
        QCOMPARE(policy.consecutiveFailures(), 4);
        QCOMPARE(policy.currentIndex(), 0);
    }

    void stablePlaybackResetsCountButKeepsPosition() {
        FailoverPolicy policy(radioKovEndpoints(StationConfig::defaults()));
        policy.markFailureAndAdvance();
        policy.markFailureAndAdvance();
        policy.markStablePlayback();
        QCOMPARE(policy.consecutiveFailures(), 0);
        QCOMPARE(policy.currentIndex(), 2);
        QCOMPARE(policy.markFailureAndAdvance().id(), QStringLiteral("yrt-mp3-192"));
        QCOMPARE(policy.consecutiveFailures(), 1);
    }

    void emptyOrderIsRejected() {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, FailoverPolicy({}));
    }
};

QTEST_GUILESS_MAIN(TestEndpoints)
#include "tst_endpoints.moc"
