/*
 * Runs the player model with the real FFmpeg player against HTTP servers in the same process and
 * checks how it moves between stream endpoints. Each test encodes an MP3, serves it at a paced
 * rate, starts the model and polls its status and current endpoint until both match. The model's
 * log lines and the servers' request lists then show why and how often it switched. Teardown has
 * an order: the model goes first, then the tests wait for the connections to close and check the
 * history stores.
 */
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "async/start_detached.h"
#include "audio/ffmpeg_audio_player.h"
#include "ci_skip.h"
#include "history_close.h"
#include "live_stream.h"
#include "loopback_config.h"
#include "message_capture.h"
#include "player/player_model.h"
#include "self_signed_certificate.h"
#include "test_http_server.h"
#include "trusted_certificate.h"

using Route = TestHttpServer::Route;
using Fault = TestHttpServer::Fault;

namespace {

// Upper limit for each polled wait. The failover wait also spans the rest of the three seconds of
// audio served before the drop, so the limit has to stay well above that.
constexpr int kWaitMs = 15'000;
// 128'000 bits per second is 16'000 bytes per second, so a fault after 3 * kBytesPerSecond cuts
// the body at 48'000 bytes, three seconds of sound.
constexpr qint64 kBytesPerSecond = 128'000 / 8;

/// A model on `config` with the FFmpeg player (paced, no sound device) and its files in `dir`.
PlayerModel::Parts liveParts(const StationConfig& config, const QTemporaryDir& dir) {
    PlayerModel::Parts parts;
    parts.config = config;
    parts.createPlayer = [] {
        FfmpegAudioPlayer::Options options;
        options.output = FfmpegAudioPlayer::Output::nullPaced;
        return std::make_unique<FfmpegAudioPlayer>(options);
    };
    const QString iniPath = dir.filePath(QStringLiteral("preferences.ini"));
    // The lambdas hold copies of the path strings, so they stay valid after this function returns.
    // The directory itself must still outlive the model.
    parts.openPreferences = [iniPath] { return std::make_unique<Preferences>(iniPath); };
    const QString history = dir.filePath(QStringLiteral("history"));
    parts.historyDirectory = [history] { return history; };
    parts.buildVersion = QStringLiteral("1.0.0+1");
    return parts;
}

}  // namespace

// Qt Test runs the private slots as tests and pairs a slot with its data function by the _data
// suffix, so the two must be renamed together.
class TestPlayerFailoverLive : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("the ffmpeg program is needed to make the stream");
        }
    }

    // The first endpoint's server drops the stream after three seconds of audio; the model must
    // move to the second endpoint, play again, and remember that one.
    void endedStreamFailsOverToTheNextEndpoint() {
        MessageCapture log;
        // Declared before the server and the model: when a failing check returns early, locals are
        // destroyed in reverse, so the model is gone before its directory is removed.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray mp3 = encodeLiveMp3(dir.filePath(QStringLiteral("tone.mp3")));
        QVERIFY(!mp3.isEmpty());

        TestHttpServer server;
        QVERIFY(server.listen());
        // Each connection joins its mount mid-frame, as listeners of a live mount do.
        server.setRoute("/kov", Route::paced(kBytesPerSecond, kBytesPerSecond / 2, mp3)
                                    .withHeader("Content-Type", "audio/mpeg")
                                    .withFault(Fault::Close, 3 * kBytesPerSecond)
                                    .startingAtRandom(1));
        // No fault on this route, so playback can stay here. The body is the same MP3 despite the
        // path's ending, and the content type says so.
        server.setRoute("/kov.aac", Route::paced(kBytesPerSecond, kBytesPerSecond / 2, mp3)
                                        .withHeader("Content-Type", "audio/mpeg")
                                        .startingAtRandom(2));

        // The normal order starts with nadaje-mp3-128 (/kov), then nadaje-aac-64 (/kov.aac).
        const QUrl base = server.url(QString());
        StationConfig config = loopbackConfig();
        config.streamHostingPrimary = base;
        config.streamHostingSecondary = base;
        // Must be the same file name that liveParts() gives to the preferences, since the test
        // reads back what the model stored there.
        const QString iniPath = dir.filePath(QStringLiteral("preferences.ini"));

        auto model = std::make_unique<PlayerModel>(liveParts(config, dir));
        QTRY_VERIFY_WITH_TIMEOUT(model->isInitialized(), kWaitMs);
        QCOMPARE(model->currentEndpoint().id(), QStringLiteral("nadaje-mp3-128"));
        const auto trail = [&log] { return log.lines().filter("[player] ").join('\n').toUtf8(); };
        // Both conditions are needed. The first endpoint is already current before play(), and
        // right before the failover the status can still be playing on the old endpoint.
        const auto playsOn = [&](const QString& id) {
            return QTest::qWaitFor(
                [&] {
                    return model->status() == PlaybackStatus::playing &&
                           model->currentEndpoint().id() == id;
                },
                kWaitMs);
        };

        startDetached(model->play());
        QVERIFY2(playsOn(QStringLiteral("nadaje-mp3-128")), trail().constData());
        // Read without a wait, so the model must have stored the id by the time it reports
        // playing.
        QCOMPARE(QSettings(iniPath, QSettings::IniFormat).value("lastEndpointId").toString(),
                 QStringLiteral("nadaje-mp3-128"));

        // There is no second play() call: the model has to get here by itself after the server
        // closes the first stream.
        QVERIFY2(playsOn(QStringLiteral("nadaje-aac-64")), trail().constData());
        QCOMPARE(QSettings(iniPath, QSettings::IniFormat).value("lastEndpointId").toString(),
                 QStringLiteral("nadaje-aac-64"));
        QCOMPARE(server.requests().first().path, QByteArray("/kov"));
        QCOMPARE(server.requests().last().path, QByteArray("/kov.aac"));
        // Both connections joined their mounts between two frame headers.
        const QList<qsizetype> frames = frameStarts(mp3, LiveStream::Codec::mp3);
        QVERIFY(!frames.contains(server.requests().first().bodyStart));
        QVERIFY(!frames.contains(server.requests().last().bodyStart));
        // The end of the stream, or the player's own error about it, caused the one failover.
        const QString prefix = QStringLiteral("[player] failover after error: ");
        const QStringList failovers = log.lines().filter(prefix);
        QCOMPARE(failovers.size(), 1);
        // Cuts the prefix off, so "[player] failover after error: stream ended" leaves "stream
        // ended".
        const QString reason = failovers.first().mid(prefix.size());
        QVERIFY2(
            reason == QLatin1String("stream ended") ||
                log.lines().contains(QStringLiteral("[player] playback event error: ") + reason),
            qPrintable(reason));

        // The second stream has no fault to end it, so the model must be released before the wait
        // for zero open connections.
        model.reset();
        // The released source and player end their reads; let their last events run.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnectionCount(), 0, kWaitMs);
        QVERIFY(historyStoresClosed());
    }

    // The first endpoint of the order is https with a self-signed certificate. Refused, the
    // model names the certificate problem and moves on to the next endpoint; with the
    // certificate trusted through SSL_CERT_FILE, the first endpoint plays.
    void httpsEndpointNeedsATrustedCertificate_data() {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("self-signed") << false;
        QTest::newRow("trusted through SSL_CERT_FILE") << true;
    }
    void httpsEndpointNeedsATrustedCertificate() {
        QFETCH(bool, trusted);
        if (!hasOpensslProgram()) {
            KOV_SKIP_OUTSIDE_CI("the openssl program is needed to make the certificate");
        }
        MessageCapture log;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray mp3 = encodeLiveMp3(dir.filePath(QStringLiteral("tone.mp3")));
        QVERIFY(!mp3.isEmpty());
        const SelfSignedCertificate certificate = makeSelfSignedCertificate(dir.path());
        QVERIFY(certificate.isValid());
        // Created before the trust is changed, so that it is also destroyed when a later check
        // returns early and one row does not affect the next.
        const DefaultTlsTrustRestore restore;
        if (trusted) {
            QCOMPARE(trustThroughEnvironment(certificate), 1);
        }

        // Two servers, so that only the first endpoint uses TLS and each request list shows which
        // endpoint was reached.
        TestHttpServer secure;
        secure.useTls(certificate.certificate, certificate.key);
        QVERIFY(secure.listen());
        secure.setRoute("/kov", Route::paced(kBytesPerSecond, kBytesPerSecond / 2, mp3)
                                    .withHeader("Content-Type", "audio/mpeg")
                                    .startingAtRandom(1));
        TestHttpServer plain;
        QVERIFY(plain.listen());
        plain.setRoute("/kov.aac", Route::paced(kBytesPerSecond, kBytesPerSecond / 2, mp3)
                                       .withHeader("Content-Type", "audio/mpeg")
                                       .startingAtRandom(2));
        // The normal order: nadaje-mp3-128 (/kov, https here), then nadaje-aac-64 (/kov.aac).
        StationConfig config = loopbackConfig();
        config.streamHostingPrimary = secure.url(QString());
        config.streamHostingSecondary = plain.url(QString());
        // Guards the setup: over plain http there would be no certificate to refuse.
        QCOMPARE(config.streamHostingPrimary.scheme(), QStringLiteral("https"));

        auto model = std::make_unique<PlayerModel>(liveParts(config, dir));
        QTRY_VERIFY_WITH_TIMEOUT(model->isInitialized(), kWaitMs);
        QCOMPARE(model->currentEndpoint().id(), QStringLiteral("nadaje-mp3-128"));
        const QString expected =
            trusted ? QStringLiteral("nadaje-mp3-128") : QStringLiteral("nadaje-aac-64");
        startDetached(model->play());
        const auto trail = [&log] { return log.lines().filter("[player] ").join('\n').toUtf8(); };
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return model->status() == PlaybackStatus::playing &&
                                model->currentEndpoint().id() == expected;
                     },
                     kWaitMs),
                 trail().constData());

        // This is Qt's English error text, so a change in its wording would fail the self-signed
        // row.
        const QString certificateError =
            QStringLiteral("SSL handshake failed: The certificate is self-signed, and untrusted");
        const QStringList failovers =
            log.startingWith(QStringLiteral("[player] failover after error: "));
        // With trust in place the first endpoint must play at the first attempt: no failover, one
        // request to the TLS server and none to the other.
        if (trusted) {
            QVERIFY2(failovers.isEmpty(), trail().constData());
            QCOMPARE(secure.requests().size(), 1);
            QCOMPARE(secure.requests().first().path, QByteArray("/kov"));
            QVERIFY(plain.requests().isEmpty());
        } else {
            // Refused during the handshake: the server never saw a request.
            QVERIFY(secure.requests().isEmpty());
            QCOMPARE(plain.requests().size(), 1);
            QCOMPARE(failovers.size(), 1);
            QVERIFY2(failovers.first().contains(certificateError), qPrintable(failovers.first()));
            // The same certificate text must appear twice in the log, in the failed connect of the
            // first endpoint and in the failover reason checked above.
            const QStringList refused = log.startingWith(
                QStringLiteral("[player] connect failed endpoint=nadaje-mp3-128: "));
            QCOMPARE(refused.size(), 1);
            QVERIFY2(refused.first().contains(certificateError), qPrintable(refused.first()));
        }

        model.reset();
        // The sum lets one wait serve both rows, whichever server was streaming.
        QTRY_COMPARE_WITH_TIMEOUT(secure.openConnectionCount() + plain.openConnectionCount(), 0,
                                  kWaitMs);
        QVERIFY(historyStoresClosed());
    }
};

// Provides an event loop without a GUI. The moc include that follows is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPlayerFailoverLive)
#include "tst_player_failover_live.moc"
