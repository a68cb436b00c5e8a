// Cost of one log line on the caller's thread: format, write and flush to a real file.
// Usage: logger_bench [lines]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "async/start_detached.h"
#include "log/app_logger.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    QTemporaryDir dir;
    AppLogger logger([&] { return dir.path(); });
    auto init = [&]() -> QCoro::Task<> { co_await logger.init(); };
    startDetached(init());

    const QString message =
        QStringLiteral("[metadata] response status=200 title=") + QString(60, QLatin1Char('x'));
    std::vector<qint64> costs;
    costs.reserve(static_cast<size_t>(lines));
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < lines; ++i) {
        QElapsedTimer one;
        one.start();
        logger.log(message);
        costs.push_back(one.nsecsElapsed());
    }
    const double seconds = static_cast<double>(total.nsecsElapsed()) / 1e9;
    std::sort(costs.begin(), costs.end());
    auto percentile = [&](double p) {
        return static_cast<double>(costs[static_cast<size_t>(p * (costs.size() - 1))]) / 1000.0;
    };
    std::printf("logger_bench: %d lines of %lld bytes in %.3f s\n", lines,
                static_cast<long long>(message.size() + 28), seconds);
    std::printf("  throughput      %.0f lines/s\n", lines / seconds);
    std::printf("  per line (us)   median %.2f  p99 %.2f  max %.2f\n", percentile(0.5),
                percentile(0.99), percentile(1.0));
    std::printf("  dropped         %lld\n", static_cast<long long>(logger.droppedLineCount()));
    return logger.droppedLineCount() == 0 ? 0 : 1;
}
