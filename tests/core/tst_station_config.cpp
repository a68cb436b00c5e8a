#include <QTemporaryDir>
#include <QTest>

#include "config/station_config.h"

class TestStationConfig : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

    QString writeFile(const QByteArray& content) {
        static int counter = 0;
        const QString path = dir_.filePath(QStringLiteral("config%1.ini").arg(++counter));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qFatal("cannot write %s", qPrintable(path));
        }
        file.write(content);
        return path;
    }

private Q_SLOTS:
    void defaultsAreHttpsAndUserAgentNamesTheSite() {
        const StationConfig config = StationConfig::defaults();
        for (const QUrl& url : {config.streamHostingPrimary, config.streamHostingSecondary,
                                config.operatorStreams, config.stationWeb, config.operatorCovers,
                                config.musicBrainz, config.coverArtArchive}) {
            QCOMPARE(url.scheme(), QStringLiteral("https"));
        }
        QCOMPARE(config.userAgent(),
                 QStringLiteral("KOV Station/1.0 (") + config.siteAddress.toString() + ")");
    }

    void fileOverridesWholeBaseUrls() {
        const QString path = writeFile(
            "; loopback station\n"
            "[urls]\n"
            "streamHostingPrimary = http://127.0.0.1:18001\n"
            "stationWeb=http://127.0.0.1:18002/\n"
            "siteAddress=https://example.test\n");
        const StationConfig config = StationConfig::fromFile(path);
        QCOMPARE(config.streamHostingPrimary, QUrl("http://127.0.0.1:18001"));
        QCOMPARE(config.stationWeb, QUrl("http://127.0.0.1:18002"));
        QCOMPARE(config.userAgent(), QStringLiteral("KOV Station/1.0 (https://example.test)"));
        // Untouched keys keep their defaults.
        QCOMPARE(config.musicBrainz, StationConfig::defaults().musicBrainz);
    }

    void badFilesFailWithAClearMessage_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expectedFragment");
        QTest::newRow("unknown key")
            << QByteArray("[urls]\nstreamHost=http://a\n") << "unknown key \"streamHost\"";
        QTest::newRow("unknown section") << QByteArray("[hosts]\n") << "unknown section [hosts]";
        QTest::newRow("outside section")
            << QByteArray("stationWeb=http://a\n") << "outside the [urls] section";
        QTest::newRow("no equals")
            << QByteArray("[urls]\nstationWeb http://a\n") << ":2: expected key=value";
        QTest::newRow("ftp scheme")
            << QByteArray("[urls]\nstationWeb=ftp://a\n") << "must start with http:// or https://";
        QTest::newRow("path") << QByteArray("[urls]\nmusicBrainz=http://a/ws/2\n")
                              << "musicBrainz: URL must hold only scheme, host and port";
        QTest::newRow("query") << QByteArray("[urls]\nmusicBrainz=http://a?x=1\n")
                               << "only scheme, host and port";
        QTest::newRow("credentials")
            << QByteArray("[urls]\nmusicBrainz=http://u:p@a\n") << "only scheme, host and port";
        QTest::newRow("no host") << QByteArray("[urls]\nstationWeb=http://\n") << "stationWeb";
        QTest::newRow("garbage") << QByteArray("[urls]\nstationWeb=::::\n") << "stationWeb";
        QTest::newRow("unterminated") << QByteArray("[urls\n") << "unterminated section";
    }

    void badFilesFailWithAClearMessage() {
        QFETCH(QByteArray, content);
        QFETCH(QString, expectedFragment);
        const QString path = writeFile(content);
        try {
            StationConfig::fromFile(path);
            QFAIL("no error");
        } catch (const StationConfigError& error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.startsWith(path), qPrintable(message));
            QVERIFY2(message.contains(expectedFragment), qPrintable(message));
        }
    }

    void missingFileIsAnError() {
        QVERIFY_THROWS_EXCEPTION(StationConfigError,
                                 StationConfig::fromFile(dir_.filePath("absent.ini")));
    }

    void environmentNamesTheFile() {
        const QString path = writeFile("[urls]\noperatorCovers=http://127.0.0.1:1\n");
        qputenv(StationConfig::environmentVariable, path.toUtf8());
        QCOMPARE(StationConfig::fromEnvironment().operatorCovers, QUrl("http://127.0.0.1:1"));
        qputenv(StationConfig::environmentVariable, "");
        QCOMPARE(StationConfig::fromEnvironment().operatorCovers,
                 StationConfig::defaults().operatorCovers);
    }
};

QTEST_GUILESS_MAIN(TestStationConfig)
#include "tst_station_config.moc"
