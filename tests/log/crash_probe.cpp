// Dies in the way named by argv[1] after setting up the log in argv[2].
#include <QCoreApplication>
#include <csignal>
#include <stdexcept>

#include "async/start_detached.h"
#include "log/app_logger.h"
#include "log/error_capture.h"

namespace {

[[noreturn]] void dieBy(const QString& mode) {
    if (mode == QLatin1String("segv")) {
        std::raise(SIGSEGV);
    } else if (mode == QLatin1String("abort")) {
        std::abort();
    }
    throw std::runtime_error("probe failure");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        return 1;
    }
    const QString directory = QString::fromLocal8Bit(argv[2]);
    AppLogger logger([directory] { return directory; });
    auto init = [&]() -> QCoro::Task<> { co_await logger.init(); };
    startDetached(init());
    ErrorCapture::installMessageHandler(logger);
    ErrorCapture::installTerminateHandler(logger);
    ErrorCapture::installFatalSignalHandlers(logger);
    dieBy(QString::fromLocal8Bit(argv[1]));
}
