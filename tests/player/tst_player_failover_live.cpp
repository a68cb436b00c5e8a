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
#include "test_http_server.h"

using Route = TestHttpServer::Route;
using Fault = TestHttpServer::Fault;

namespace {

constexpr int kWaitMs = 15'000;
constexpr qint64 kBytesPerSecond = 128'000 / 8;

}  // namespace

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
        server.setRoute("/kov.aac", Route::paced(kBytesPerSecond, kBytesPerSecond / 2, mp3)
                                        .withHeader("Content-Type", "audio/mpeg")
                                        .startingAtRandom(2));

        // The normal order starts with nadaje-mp3-128 (/kov), then nadaje-aac-64 (/kov.aac).
        PlayerModel::Parts parts;
        const QUrl base = server.url(QString());
        parts.config = loopbackConfig();
        parts.config.streamHostingPrimary = base;
        parts.config.streamHostingSecondary = base;
        parts.createPlayer = [] {
            FfmpegAudioPlayer::Options options;
            options.output = FfmpegAudioPlayer::Output::nullPaced;
            return std::make_unique<FfmpegAudioPlayer>(options);
        };
        const QString iniPath = dir.filePath(QStringLiteral("preferences.ini"));
        parts.openPreferences = [iniPath] { return std::make_unique<Preferences>(iniPath); };
        const QString history = dir.filePath(QStringLiteral("history"));
        parts.historyDirectory = [history] { return history; };
        parts.buildVersion = QStringLiteral("1.0.0+1");

        auto model = std::make_unique<PlayerModel>(std::move(parts));
        QTRY_VERIFY_WITH_TIMEOUT(model->isInitialized(), kWaitMs);
        QCOMPARE(model->currentEndpoint().id(), QStringLiteral("nadaje-mp3-128"));
        const auto trail = [&log] { return log.lines().filter("[player] ").join('\n').toUtf8(); };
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
        QCOMPARE(QSettings(iniPath, QSettings::IniFormat).value("lastEndpointId").toString(),
                 QStringLiteral("nadaje-mp3-128"));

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
        const QString reason = failovers.first().mid(prefix.size());
        QVERIFY2(
            reason == QLatin1String("stream ended") ||
                log.lines().contains(QStringLiteral("[player] playback event error: ") + reason),
            qPrintable(reason));

        model.reset();
        // The released source and player end their reads; let their last events run.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnectionCount(), 0, kWaitMs);
        QVERIFY(historyStoresClosed());
    }
};

QTEST_GUILESS_MAIN(TestPlayerFailoverLive)
#include "tst_player_failover_live.moc"
