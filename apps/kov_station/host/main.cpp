#include <QTimer>
#include <cstdio>

#include "app/app_entry.h"
#include "app/desktop_features.h"
#include "app/kov_application.h"
#include "app/kov_station_app.h"
#include "async/start_detached.h"
#include "desktop/native_channel.h"
#include "diagnostics/startup_timeline.h"
#include "log/app_logger.h"
#include "main_window.h"
#include "termination_signal_watcher.h"
#include "ui/app_theme.h"

int main(int argc, char** argv) {
    StartupTimeline::mark(QLatin1StringView("main"));
    KovApplication app(argc, argv);
    StartupTimeline::mark(QLatin1StringView("application object"));
    AppTheme::apply(app);
    StartupTimeline::mark(QLatin1StringView("theme"));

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
    startDetached(AppEntry::run(config, AppLogger::instance(), [&] {
        auto* root = new KovStationApp(withDesktopParts(PlayerModel::defaultParts(config)), &window,
                                       {}, &channel);
        window.setRoot(root);
        installDesktopFeatures(*root, window, channel);
    }));
    QTimer::singleShot(0, &app, [] { StartupTimeline::mark(QLatin1StringView("event loop")); });
    const int exitCode = app.exec();
    // The root goes while the loop can still run: disposing the model starts work (closing
    // the history database on its own thread) that ends through queued calls.
    qDeleteAll(window.findChildren<KovStationApp*>(Qt::FindDirectChildrenOnly));
    waitForExitWork(std::chrono::seconds(5));
    return exitCode;
}
