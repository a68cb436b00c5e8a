#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include "config/station_config.h"
#include "net/radio_http_overrides.h"
#include "test_http_server.h"

class TestHttpOverrides : public QObject {
    Q_OBJECT
private:
    TestHttpServer server_;

    QByteArray fetchUserAgent(QNetworkAccessManager* client, QNetworkRequest request) {
        server_.clearRequests();
        QNetworkReply* reply = client->get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(5000)) {
            return "<timeout>";
        }
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError || server_.requests().size() != 1) {
            return "<failed: " + reply->errorString().toUtf8() + ">";
        }
        return server_.requests().first().header("User-Agent");
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(server_.listen());
        server_.setRoute("/player/getRds", TestHttpServer::Route::fixed("{}"));
    }

    void everyClientSendsTheProductUserAgent() {
        StationConfig config = StationConfig::defaults();
        config.siteAddress = QUrl("https://radiokov.test");
        RadioHttpOverrides::install(config.userAgent());

        QObject owner;
        QNetworkAccessManager* first = RadioHttpOverrides::createClient(&owner);
        QNetworkAccessManager* second = RadioHttpOverrides::createClient(&owner);
        QCOMPARE(first->parent(), &owner);
        const QNetworkRequest request(server_.url("/player/getRds"));
        QCOMPARE(fetchUserAgent(first, request),
                 QByteArray("KOV Station/1.0 (https://radiokov.test)"));
        QCOMPARE(fetchUserAgent(second, request),
                 QByteArray("KOV Station/1.0 (https://radiokov.test)"));
    }

    void requestMayNameItsOwnAgent() {
        QObject owner;
        QNetworkAccessManager* client = RadioHttpOverrides::createClient(&owner);
        QNetworkRequest request(server_.url("/player/getRds"));
        request.setRawHeader("User-Agent", "custom/2");
        QCOMPARE(fetchUserAgent(client, request), QByteArray("custom/2"));
    }
};

QTEST_GUILESS_MAIN(TestHttpOverrides)
#include "tst_http_overrides.moc"
