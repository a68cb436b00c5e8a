// Cost of one log line: format, write and flush to a real file. First from the main thread,
// then from other threads at once (decode, output and database threads all log), where the
// cost on the caller's thread and the time until every line is in the file can differ.
// Usage: logger_bench [lines] [threads]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "async/start_detached.h"
#include "log/app_logger.h"

namespace {

const QString message =
    QStringLiteral("[metadata] response status=200 title=") + QString(60, QLatin1Char('x'));

void report(const char* name, int lines, double seconds, std::vector<qint64>& costs) {
    std::sort(costs.begin(), costs.end());
    auto percentile = [&](double p) {
        return static_cast<double>(costs[static_cast<size_t>(p * (costs.size() - 1))]) / 1000.0;
    };
    std::printf("%s: %d lines in %.3f s until all are in the file\n", name, lines, seconds);
    std::printf("  throughput      %.0f lines/s\n", lines / seconds);
    std::printf("  per call (us)   median %.2f  p99 %.2f  max %.2f\n", percentile(0.5),
                percentile(0.99), percentile(1.0));
}

std::vector<qint64> logTimed(AppLogger& logger, int lines) {
    std::vector<qint64> costs;
    costs.reserve(static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i) {
        QElapsedTimer one;
        one.start();
        logger.log(message);
        costs.push_back(one.nsecsElapsed());
    }
    return costs;
}

qsizetype lineCount(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    QTemporaryDir dir;
    AppLogger logger([&] { return dir.path(); });
    QString path;
    auto init = [&]() -> QCoro::Task<> { path = co_await logger.init(); };
    startDetached(init());
    std::printf("logger_bench: lines of %lld bytes\n", static_cast<long long>(message.size() + 28));

    QElapsedTimer total;
    total.start();
    std::vector<qint64> costs = logTimed(logger, lines);
    report("main thread", lines, static_cast<double>(total.nsecsElapsed()) / 1e9, costs);

    for (int count : {1, threads}) {
        const int perThread = lines / count;
        std::vector<std::vector<qint64>> threadCosts(static_cast<size_t>(count));
        std::vector<std::unique_ptr<QThread>> workers;
        total.restart();
        for (int t = 0; t < count; ++t) {
            workers.emplace_back(QThread::create(
                [&, t] { threadCosts[static_cast<size_t>(t)] = logTimed(logger, perThread); }));
            workers.back()->start();
        }
        for (auto& worker : workers) {
            worker->wait();
        }
        // Lines handed to this thread are written only when its events run.
        QCoreApplication::sendPostedEvents();
        const double seconds = static_cast<double>(total.nsecsElapsed()) / 1e9;
        std::vector<qint64> all;
        for (auto& one : threadCosts) {
            all.insert(all.end(), one.begin(), one.end());
        }
        const QByteArray name = QByteArray::number(count) + " other thread(s)";
        report(name.constData(), perThread * count, seconds, all);
    }

    const qsizetype expected = 1 + lines + lines + (lines / threads) * threads;
    const qsizetype written = lineCount(path);
    std::printf("lines in file    %lld of %lld\n", static_cast<long long>(written),
                static_cast<long long>(expected));
    std::printf("dropped          %lld\n", static_cast<long long>(logger.droppedLineCount()));
    return logger.droppedLineCount() == 0 && written == expected ? 0 : 1;
}
