// CPU of the process while the record spins in the program's shown 1100×720 window, and while
// playback is paused with the window hidden. Run under Xvfb:
//
//     scripts/headless-env.sh build/<dir>/bench/ui_spin_bench [seconds]

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/app_theme.h"
#include "app/kov_station_app.h"
#include "async/start_detached.h"
#include "audio/fake_audio_player.h"
#include "loopback_config.h"
#include "player/player_model.h"
#include "ui/now_playing_panel.h"
#include "ui/vinyl_record.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Percent of one core the process used while the event loop ran for `seconds`.
double measure(int seconds) {
    QElapsedTimer wall;
    const double before = cpuSeconds();
    wall.start();
    // A real event loop: QTest::qWait polls every 10 ms and would be measured too.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return 100 * (cpuSeconds() - before) / (wall.nsecsElapsed() / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    // The model's lines about services on a dead port are not what is measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication application(argc, argv);
    AppTheme::apply(application);
    const QStringList args = QCoreApplication::arguments();
    const int seconds = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 20;

    QTemporaryDir scratch;
    const QString ini = scratch.filePath(QStringLiteral("preferences.ini"));
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("languageMode"), QStringLiteral("en"));
        settings.setValue(QStringLiteral("showVinyl"), true);
    }
    FakeAudioPlayer* player = nullptr;
    PlayerModel::Parts parts;
    parts.config = loopbackConfig();
    parts.createPlayer = [&player]() -> std::unique_ptr<AudioPlayer> {
        auto fake = std::make_unique<FakeAudioPlayer>();
        player = fake.get();
        return fake;
    };
    parts.openPreferences = [ini] { return std::make_unique<Preferences>(ini); };
    parts.historyDirectory = [dir = scratch.filePath(QStringLiteral("history"))] { return dir; };
    parts.buildVersion = QStringLiteral("1.0.0+1");

    KovStationApp app(std::move(parts));
    if (!QTest::qWaitFor([&] { return app.model().isInitialized(); }, 10'000)) {
        std::fprintf(stderr, "ui_spin_bench: the model did not start\n");
        return 1;
    }
    // The program's own window: title bar, the record in the wide layout, the history beside it.
    app.resize(1100, 720);
    app.show();
    if (!QTest::qWaitForWindowExposed(&app)) {
        std::fprintf(stderr, "ui_spin_bench: the window was not shown\n");
        return 1;
    }
    auto* panel = app.findChild<NowPlayingPanel*>();
    if (panel == nullptr) {
        std::fprintf(stderr, "ui_spin_bench: no now-playing panel\n");
        return 1;
    }

    startDetached(app.model().play());
    QTest::qWait(50);
    player->emitState(PlayerState{true, ProcessingState::ready});
    QTest::qWait(500);
    if (panel->vinylRecord() == nullptr || !panel->vinylRecord()->isAnimating()) {
        std::fprintf(stderr, "ui_spin_bench: the record is not spinning\n");
        return 1;
    }
    const double spinning = measure(seconds);

    startDetached(app.model().pause());
    app.hide();
    QTest::qWait(500);
    const double paused = measure(seconds);

    std::printf("spinning shown: %.2f %% of one core (target <= 10 %%)\n", spinning);
    std::printf("paused hidden: %.2f %% (target <= 0.5 %%)\n", paused);
    app.model().dispose();
    return spinning <= 10 && paused <= 0.5 ? 0 : 1;
}
