#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include "ci_skip.h"
#include "message_capture.h"
#include "net/radio_http_overrides.h"
#include "net/tls_trust.h"
#include "self_signed_certificate.h"
#include "test_http_server.h"

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestTlsTrust : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    SelfSignedCertificate loopback_;
    SelfSignedCertificate other_;
    QSslConfiguration saved_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    /// GET over a client of the program: the body, or "<error>" with the reply's error.
    static QByteArray fetch(const QUrl& url, QNetworkReply::NetworkError* error) {
        QObject owner;
        QNetworkAccessManager* client = RadioHttpOverrides::createClient(&owner);
        QNetworkReply* reply = client->get(QNetworkRequest(url));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(10'000)) {
            return "<timeout>";
        }
        *error = reply->error();
        if (reply->error() != QNetworkReply::NoError) {
            return "<error> " + reply->errorString().toUtf8();
        }
        return reply->readAll();
    }

private Q_SLOTS:
    void initTestCase() {
        if (!hasOpensslProgram()) {
            KOV_SKIP_OUTSIDE_CI("the openssl program is needed to make the certificates");
        }
        QVERIFY(dir_.isValid());
        loopback_ = makeSelfSignedCertificate(dir_.path(), QStringLiteral("loopback"));
        other_ = makeSelfSignedCertificate(dir_.path(), QStringLiteral("other"));
        QVERIFY(loopback_.isValid());
        QVERIFY(other_.isValid());
        QVERIFY(writeFile(
            path(QStringLiteral("bundle.pem")),
            readFile(loopback_.certificatePath) + "\n" + readFile(other_.certificatePath)));
        QVERIFY(writeFile(path(QStringLiteral("empty.pem")), {}));
        QVERIFY(writeFile(path(QStringLiteral("notes.txt")), "-----BEGIN CERTIFICATE-----\nno\n"));
        // Sparse: the size is what counts.
        QFile huge(path(QStringLiteral("huge.pem")));
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(16 * 1024 * 1024 + 1));
    }

    void init() { saved_ = QSslConfiguration::defaultConfiguration(); }

    void cleanup() {
        QSslConfiguration::setDefaultConfiguration(saved_);
        qunsetenv(TlsTrust::certificateFileVariable);
    }

    void fileIsTrustedBesideTheSystemRoots_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("one certificate")
            << QStringLiteral("loopback.pem") << QStringList{QStringLiteral("127.0.0.1")};
        QTest::newRow("a bundle") << QStringLiteral("bundle.pem")
                                  << QStringList{QStringLiteral("127.0.0.1"),
                                                 QStringLiteral("127.0.0.1")};
    }
    void fileIsTrustedBesideTheSystemRoots() {
        QFETCH(QString, file);
        QFETCH(QStringList, names);
        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        MessageCapture log;

        QCOMPARE(TlsTrust::trustCertificateFile(path(file)), names.size());

        const QList<QSslCertificate> trusted =
            QSslConfiguration::defaultConfiguration().caCertificates();
        QCOMPARE(trusted.size(), system.size() + names.size());
        for (const QSslCertificate& root : system) {
            QVERIFY(trusted.contains(root));
        }
        QVERIFY(trusted.contains(loopback_.certificate));
        // Verification itself is left as it was.
        QCOMPARE(QSslConfiguration::defaultConfiguration().peerVerifyMode(),
                 saved_.peerVerifyMode());
        QCOMPARE(log.startingWith(QStringLiteral("[tls] ")),
                 QStringList{QStringLiteral("[tls] SSL_CERT_FILE=%1: trusting %2 certificate(s) "
                                            "beside %3 already trusted: %4")
                                 .arg(path(file))
                                 .arg(names.size())
                                 .arg(system.size())
                                 .arg(names.join(QStringLiteral(", ")))});
    }

    void unusableFileChangesNothing_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QStringLiteral("missing.pem")
                                 << QStringLiteral("cannot read it: No such file or directory");
        QTest::newRow("a folder") << QString() << QStringLiteral("a folder, not a PEM file");
        QTest::newRow("empty") << QStringLiteral("empty.pem")
                               << QStringLiteral("no PEM certificate in it");
        QTest::newRow("a key only")
            << QStringLiteral("loopback.key") << QStringLiteral("no PEM certificate in it");
        QTest::newRow("a broken block")
            << QStringLiteral("notes.txt") << QStringLiteral("no PEM certificate in it");
        QTest::newRow("too large")
            << QStringLiteral("huge.pem") << QStringLiteral("larger than 16777216 bytes");
    }
    void unusableFileChangesNothing() {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        const QString filePath = file.isEmpty() ? dir_.path() : path(file);
        MessageCapture log;

        QCOMPARE(TlsTrust::trustCertificateFile(filePath), 0);

        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(),
                 saved_.caCertificates());
        QCOMPARE(log.startingWith(QStringLiteral("[tls] ")),
                 QStringList{
                     QStringLiteral("[tls] SSL_CERT_FILE=%1 not used: %2").arg(filePath, reason)});
    }

    // Trusting a file twice (or the system bundle) must not grow the list.
    void fileTrustedAlreadyAddsNothing() {
        QCOMPARE(TlsTrust::trustCertificateFile(loopback_.certificatePath), 1);
        const qsizetype trusted = QSslConfiguration::defaultConfiguration().caCertificates().size();
        MessageCapture log;

        QCOMPARE(TlsTrust::trustCertificateFile(path(QStringLiteral("bundle.pem"))), 1);
        QCOMPARE(TlsTrust::trustCertificateFile(path(QStringLiteral("bundle.pem"))), 0);

        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates().size(), trusted + 1);
        QCOMPARE(log.startingWith(QStringLiteral("[tls] ")).last(),
                 QStringLiteral("[tls] SSL_CERT_FILE=%1: its 2 certificate(s) are trusted already")
                     .arg(path(QStringLiteral("bundle.pem"))));
    }

    void environmentNamesTheFile_data() {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("added");
        QTest::newRow("unset") << false << QString() << 0;
        QTest::newRow("empty") << true << QString() << 0;
        QTest::newRow("the certificate") << true << QStringLiteral("loopback.pem") << 1;
    }
    void environmentNamesTheFile() {
        QFETCH(bool, set);
        QFETCH(QString, value);
        QFETCH(int, added);
        if (set) {
            qputenv(TlsTrust::certificateFileVariable,
                    value.isEmpty() ? QByteArray() : path(value).toLocal8Bit());
        }
        MessageCapture log;

        QCOMPARE(TlsTrust::trustCertificateFileFromEnvironment(), added);

        QCOMPARE(log.startingWith(QStringLiteral("[tls] ")).size(), added > 0 ? 1 : 0);
        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates().contains(
                     loopback_.certificate),
                 added > 0);
    }

    // Start-up does not wait for the file: it is read beside it, or at the first TLS request,
    // and that request waits until it is in; it is read once.
    void deferredReadingIsInBeforeTheFirstTlsRequest_data() {
        QTest::addColumn<bool>("inBackground");
        QTest::newRow("read in the background") << true;
        QTest::newRow("read at the first request") << false;
    }
    void deferredReadingIsInBeforeTheFirstTlsRequest() {
        QFETCH(bool, inBackground);
        MessageCapture log;
        const auto trusted = [this] {
            return QSslConfiguration::defaultConfiguration().caCertificates().contains(
                loopback_.certificate);
        };
        {
            TlsTrust::Deferred deferred(loopback_.certificatePath);
            if (inBackground) {
                deferred.startInBackground();
            } else {
                QVERIFY(!trusted());
                QVERIFY(log.startingWith(QStringLiteral("[tls] ")).isEmpty());
            }
            QCOMPARE(deferred.beforeTlsRequest(), std::optional<int>(1));
            QVERIFY(trusted());
            QCOMPARE(deferred.beforeTlsRequest(), std::optional<int>(1));
        }
        QCOMPARE(log.startingWith(QStringLiteral("[tls] ")).size(), 1);

        TlsTrust::Deferred none{QString()};
        none.startInBackground();
        QCOMPARE(none.beforeTlsRequest(), std::nullopt);
    }

    // What every client of the program does with a self-signed server: refuse it until the
    // file names that very certificate.
    void httpsClientsTrustWhatTheFileAdds() {
        TestHttpServer server;
        server.useTls(loopback_.certificate, loopback_.key);
        QVERIFY(server.listen());
        server.setRoute("/player/getRds", TestHttpServer::Route::fixed("{}"));
        const QUrl url = server.url(QStringLiteral("/player/getRds"));
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QNetworkReply::NetworkError error = QNetworkReply::NoError;

        QByteArray body = fetch(url, &error);
        QCOMPARE(error, QNetworkReply::SslHandshakeFailedError);
        QVERIFY2(body.contains("self-signed"), body.constData());

        QCOMPARE(TlsTrust::trustCertificateFile(other_.certificatePath), 1);
        body = fetch(url, &error);
        QCOMPARE(error, QNetworkReply::SslHandshakeFailedError);
        QVERIFY(server.requests().isEmpty());

        QCOMPARE(TlsTrust::trustCertificateFile(loopback_.certificatePath), 1);
        body = fetch(url, &error);
        QVERIFY2(error == QNetworkReply::NoError, body.constData());
        QCOMPARE(body, QByteArray("{}"));
        QCOMPARE(server.requests().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestTlsTrust)
#include "tst_tls_trust.moc"
