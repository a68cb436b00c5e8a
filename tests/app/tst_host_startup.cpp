#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "ci_skip.h"
#include "self_signed_certificate.h"

// Runs the real kov_station executable offscreen.
class TestHostStartup : public QObject {
    Q_OBJECT
private:
    /// Every service on a loopback port where nothing listens: the program starts as on a
    /// machine without the station, and nothing leaves the machine.
    static QString loopbackConfig(const QTemporaryDir& home, const QByteArray& scheme = "http") {
        const QString path = home.filePath("loopback.ini");
        QFile config(path);
        if (config.open(QIODevice::WriteOnly)) {
            config.write("[urls]\n");
            for (const char* key :
                 {"streamHostingPrimary", "streamHostingSecondary", "operatorStreams", "stationWeb",
                  "operatorCovers", "musicBrainz", "coverArtArchive", "siteAddress"}) {
                config.write(QByteArray(key) + "=" + scheme + "://127.0.0.1:9\n");
            }
        }
        return path;
    }

    static QProcessEnvironment environmentFor(const QTemporaryDir& home,
                                              const QByteArray& scheme = "http") {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
        environment.insert("KOV_STATION_CONFIG", loopbackConfig(home, scheme));
        environment.remove("SSL_CERT_FILE");
        return environment;
    }

    static QString readAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private Q_SLOTS:
    void startsLogsAndQuitsCleanlyWhenAsked() {
        QTemporaryDir home;
        QProcess host;
        host.setProgram(QStringLiteral(KOV_STATION_PATH));
        host.setProcessEnvironment(environmentFor(home));
        host.start();
        QVERIFY(host.waitForStarted());

        const QString logPath = home.filePath("data/kov_station/logs/kov_station.log");
        const QString expected = "] [logger] writing to " + logPath + "\n";
        QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath).contains(expected), 20000);

        host.terminate();
        QVERIFY(host.waitForFinished(20000));
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);
        QVERIFY(readAll(logPath).startsWith("["));
        // Diagnostics go to the log, not the console.
        QVERIFY2(!host.readAllStandardOutput().contains("[logger]"), "log line on stdout");
    }

    // The file SSL_CERT_FILE names is read at start, beside it, when the station is reached
    // over TLS, and the log says what came of it; a station on plain HTTP never reads it.
    void certificateFileIsReadAtStartForATlsStation_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("scheme");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("a certificate")
            << true << QByteArray("https") << QStringLiteral(": trusting 1 certificate(s)");
        QTest::newRow("missing") << false << QByteArray("https")
                                 << QStringLiteral(
                                        " not used: cannot read it: No such file or directory");
        QTest::newRow("plain HTTP station") << true << QByteArray("http") << QString();
    }
    void certificateFileIsReadAtStartForATlsStation() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, scheme);
        QFETCH(QString, outcome);
        QTemporaryDir home;
        QString certificatePath = home.filePath("missing.pem");
        if (exists) {
            if (!hasOpensslProgram()) {
                KOV_SKIP_OUTSIDE_CI("the openssl program is needed to make the certificate");
            }
            const SelfSignedCertificate certificate = makeSelfSignedCertificate(home.path());
            QVERIFY(certificate.isValid());
            certificatePath = certificate.certificatePath;
        }
        QProcess host;
        host.setProgram(QStringLiteral(KOV_STATION_PATH));
        QProcessEnvironment environment = environmentFor(home, scheme);
        environment.insert("SSL_CERT_FILE", certificatePath);
        host.setProcessEnvironment(environment);
        host.start();
        QVERIFY(host.waitForStarted());

        const QString logPath = home.filePath("data/kov_station/logs/kov_station.log");
        if (outcome.isEmpty()) {
            // Start-up done and its first requests made: still no word of TLS.
            QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath).contains("[metadata] start polling"), 20000);
            QTest::qWait(1000);
            QVERIFY2(!readAll(logPath).contains("[tls]"), qPrintable(readAll(logPath)));
        } else {
            const QString expected = "] [tls] SSL_CERT_FILE=" + certificatePath + outcome;
            QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath).contains(expected), 20000);
        }
        host.terminate();
        QVERIFY(host.waitForFinished(20000));
        QCOMPARE(host.exitCode(), 0);
    }

    void malformedConfigurationStopsWithAMessage() {
        QTemporaryDir home;
        const QString configPath = home.filePath("station.ini");
        QFile config(configPath);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[urls]\nstationWeb=gopher://127.0.0.1:70\n");
        config.close();

        QProcess host;
        host.setProgram(QStringLiteral(KOV_STATION_PATH));
        QProcessEnvironment environment = environmentFor(home);
        environment.insert("KOV_STATION_CONFIG", configPath);
        host.setProcessEnvironment(environment);
        host.start();
        QVERIFY(host.waitForFinished(20000));
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 2);
        const QString error = QString::fromUtf8(host.readAllStandardError());
        QVERIFY2(error.contains("configuration error: " + configPath + ":2: stationWeb"),
                 qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestHostStartup)
#include "tst_host_startup.moc"
