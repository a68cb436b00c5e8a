#pragma once

#include <qcoro/qcorotask.h>
#include <functional>

#include "config/station_config.h"

class AppLogger;

/// Start-up of the application logic, in order: the HTTP client hook, the log file, the
/// diagnostic hooks, the certificates of SSL_CERT_FILE (TlsTrust), then the root of the user
/// interface.
class AppEntry {
public:
    /// `runRoot` builds and shows the user interface once diagnostics are in place.
    /// A log file that cannot be opened does not stop start-up: lines are then dropped.
    static QCoro::Task<> run(StationConfig config, AppLogger& logger,
                             std::function<void()> runRoot);
};
