// Renders the window offscreen to PNG files, in both languages, wide and compact, idle and
// playing, so a change to the look can be seen without a display.
//
//     kov_screens <output folder>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "app/app_theme.h"
#include "app/kov_station_app.h"
#include "async/start_detached.h"
#include "audio/fake_audio_player.h"

namespace {

struct Shot {
    QString language;
    QSize size;
    bool playing;
};

StationConfig nowhereConfig() {
    // Every service on a loopback port where nothing listens: the screens show the start state.
    StationConfig config;
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
    for (QUrl* url : {&config.streamHostingPrimary, &config.streamHostingSecondary,
                      &config.operatorStreams, &config.stationWeb, &config.operatorCovers,
                      &config.musicBrainz, &config.coverArtArchive, &config.siteAddress}) {
        *url = nowhere;
    }
    return config;
}

bool render(const Shot& shot, const QDir& output) {
    QTemporaryDir scratch;
    const QString ini = scratch.filePath(QStringLiteral("preferences.ini"));
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("languageMode"), shot.language);
        settings.setValue(QStringLiteral("volume"), 0.7);
    }
    FakeAudioPlayer* player = nullptr;
    PlayerModel::Parts parts;
    parts.config = nowhereConfig();
    parts.createPlayer = [&player]() -> std::unique_ptr<AudioPlayer> {
        auto fake = std::make_unique<FakeAudioPlayer>();
        player = fake.get();
        return fake;
    };
    parts.openPreferences = [ini] { return std::make_unique<Preferences>(ini); };
    parts.historyDirectory = [dir = scratch.filePath(QStringLiteral("history"))] { return dir; };
    parts.buildVersion = QStringLiteral("1.0.0+1");
    parts.buildRevision = QString();

    KovStationApp app(std::move(parts));
    app.resize(shot.size);
    app.show();
    if (!QTest::qWaitFor([&] { return app.model().isInitialized(); }, 10'000)) {
        std::fprintf(stderr, "kov_screens: the model did not start\n");
        return false;
    }
    if (shot.playing) {
        startDetached(app.model().play());
        QTest::qWait(50);
        player->emitState(PlayerState{true, ProcessingState::ready});
    }
    // Past the 160 ms fade of the transport key.
    QTest::qWait(300);
    const QString name =
        QStringLiteral("window-%1-%2x%3-%4.png")
            .arg(shot.language)
            .arg(shot.size.width())
            .arg(shot.size.height())
            .arg(shot.playing ? QStringLiteral("playing") : QStringLiteral("idle"));
    const bool saved = app.grab().save(output.filePath(name));
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(output.filePath(name)));
    app.model().dispose();
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The model's log lines (services on a dead port) are not what this tool is for.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication application(argc, argv);
    AppTheme::apply(application);
    const QStringList args = QCoreApplication::arguments();
    const QDir output(args.size() > 1 ? args.at(1) : QStringLiteral("screens"));
    if (!QDir().mkpath(output.absolutePath())) {
        std::fprintf(stderr, "kov_screens: cannot create %s\n", qPrintable(output.absolutePath()));
        return 2;
    }
    bool ok = true;
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("pl")}) {
        for (const QSize size : {QSize(1100, 720), QSize(640, 900)}) {
            for (const bool playing : {false, true}) {
                ok = render(Shot{language, size, playing}, output) && ok;
            }
        }
    }
    return ok ? 0 : 1;
}
