#include <cstdio>

#include "app/app_entry.h"
#include "app/app_theme.h"
#include "app/kov_application.h"
#include "app/kov_station_app.h"
#include "async/start_detached.h"
#include "log/app_logger.h"
#include "main_window.h"
#include "termination_signal_watcher.h"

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

    MainWindow window;
    startDetached(AppEntry::run(config, AppLogger::instance(), [&window, &config] {
        window.setRoot(new KovStationApp(PlayerModel::defaultParts(config), &window));
        window.show();
    }));
    return app.exec();
}
