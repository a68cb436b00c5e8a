#include <QDBusConnection>
#include <cstdio>
#include <memory>

#include "app/app_entry.h"
#include "app/kov_application.h"
#include "app/kov_station_app.h"
#include "async/start_detached.h"
#include "desktop/desktop_shell_controller.h"
#include "desktop/native_channel.h"
#include "log/app_logger.h"
#include "ui/app_theme.h"
#ifdef Q_OS_MACOS
#include "mac_media_key_bridge.h"
#endif
#include "main_window.h"
#include "mpris_service.h"
#include "termination_signal_watcher.h"
#include "ui/player_screen.h"

int main(int argc, char** argv) {
    KovApplication app(argc, argv);
    AppTheme::apply(app);

    StationConfig config;
    try {
        config = StationConfig::fromEnvironment();
    } catch (const StationConfigError& error) {
        std::fprintf(stderr, "kov_station: configuration error: %s\n", error.what());
        return 2;
    }

    TerminationSignalWatcher termination;
    QObject::connect(
        &termination, &TerminationSignalWatcher::terminationRequested, &app, [](int signalNumber) {
            qInfo().noquote() << QStringLiteral("[desktop] quit on signal %1").arg(signalNumber);
            QCoreApplication::exit(0);
        });

    // The window stays hidden until the desktop shell has styled it and set up the tray.
    NativeChannel channel(QStringLiteral("app.kovstation.native"));
    MainWindow window;
#ifdef Q_OS_MACOS
    std::unique_ptr<MacMediaKeyBridge> mediaKeys;
#endif
    startDetached(AppEntry::run(config, AppLogger::instance(), [&] {
        auto* root = new KovStationApp(PlayerModel::defaultParts(config), &window, {}, &channel);
        window.setRoot(root);
        // Media keys and "what plays" for Linux desktops; without a session bus the program
        // runs on without them (the service logs why).
        DesktopShellController& shell = root->desktopShell();
        auto* mpris = new MprisService(
            root->model(), channel, [&shell] { shell.showWindow(); }, [&shell] { shell.quit(); },
            root);
        mpris->registerOn(QDBusConnection::sessionBus());
#ifdef Q_OS_MACOS
        mediaKeys = std::make_unique<MacMediaKeyBridge>(window, channel);
#endif
    }));
    const int exitCode = app.exec();
    // The root goes while the loop can still run: disposing the model starts work (closing
    // the history database on its own thread) that ends through queued calls.
    qDeleteAll(window.findChildren<KovStationApp*>(Qt::FindDirectChildrenOnly));
    waitForExitWork(std::chrono::seconds(5));
    return exitCode;
}
