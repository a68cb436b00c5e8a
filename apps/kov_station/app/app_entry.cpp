#include "app/app_entry.h"

#include <cstdio>

#include "diagnostics/error_report.h"
#include "diagnostics/startup_timeline.h"
#include "log/app_logger.h"
#include "log/error_capture.h"
#include "net/radio_http_overrides.h"
#include "net/tls_trust.h"

QCoro::Task<> AppEntry::run(StationConfig config, AppLogger& logger,
                            std::function<void()> runRoot) {
    RadioHttpOverrides::install(config.userAgent());

    std::exception_ptr initFailure;
    try {
        co_await logger.init();
    } catch (...) {
        initFailure = std::current_exception();
    }
    if (initFailure) {
        // No log file to say it in: this is the one message that goes to the console.
        const ErrorReport report = ErrorReport::fromException(initFailure);
        std::fprintf(stderr, "kov_station: log file unavailable: %s\n", qPrintable(report.text()));
    }

    ErrorCapture::installMessageHandler(logger);
    ErrorCapture::installTerminateHandler(logger);
    ErrorCapture::installFatalSignalHandlers(logger);
    StartupTimeline::mark(QLatin1StringView("log open"));
    StartupTimeline::logFromNowOn();

    // After the log is up, so that what was trusted (or why not) is in it. Off the start-up
    // path: every TLS request waits for it, and a station on plain HTTP never loads TLS.
    if (config.usesTls()) {
        TlsTrust::deferredFromEnvironment().startInBackground();
    }

    runRoot();
    StartupTimeline::mark(QLatin1StringView("root created"));
}
