// Cost of one log line: stamp, write and flush to a real file. First from the main thread, then
// from other threads at once (decode, output and database threads all log), where lines wait
// for each other on the logger's lock.
// Usage: logger_bench [lines] [threads]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_verdict.h"
#include "log/app_logger.h"
#include "wait_for.h"

namespace {

const QString message =
    QStringLiteral("[metadata] response status=200 title=") + QString(60, QLatin1Char('x'));

void report(const char* name, int lines, double seconds, std::vector<qint64>& costs) {
    std::sort(costs.begin(), costs.end());
    auto percentile = [&](double p) {
        return static_cast<double>(costs[static_cast<size_t>(p * (costs.size() - 1))]) / 1000.0;
    };
    std::printf("%s: %d lines in %.3f s until all are in the file\n", name, lines, seconds);
    std::printf("  throughput      %.0f lines/s  %s\n", lines / seconds,
                BenchVerdict::forReference().c_str());
    std::printf("  per call (us)   median %.2f  p99 %.2f  max %.2f  %s\n", percentile(0.5),
                percentile(0.99), percentile(1.0), BenchVerdict::forReference().c_str());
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    BenchVerdict verdict;
    QTemporaryDir dir;
    AppLogger logger([&] { return dir.path(); });
    QString path;
    try {
        path = awaitBlocking(logger.init());
    } catch (const std::exception& error) {
        verdict.failed("the log file could not be opened: %s", error.what());
        return verdict.finish("logger_bench");
    }
    std::printf(
        "logger_bench: wall time of AppLogger::log() on the calling thread (stamp, one write(), "
        "no fsync), and until every line is in the file\n"
        "  in this process; %d lines from the main thread, then %d from 1 other thread, then from "
        "%d at once\n"
        "  file %s (%s); no target for the times in README.md or ARCHITECTURE.md: every line "
        "in the file and none dropped are the checks\n",
        lines, lines, threads, qPrintable(path),
        QStorageInfo(dir.path()).fileSystemType().constData());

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
        const double seconds = static_cast<double>(total.nsecsElapsed()) / 1e9;
        std::vector<qint64> all;
        for (auto& one : threadCosts) {
            all.insert(all.end(), one.begin(), one.end());
        }
        const QByteArray name = QByteArray::number(count) + " other thread(s)";
        report(name.constData(), perThread * count, seconds, all);
    }

    // The first line is the logger's own "writing to".
    const qsizetype expected = 1 + lines + lines + (lines / threads) * threads;
    QFile file(path);
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const qsizetype written = text.count('\n');
    if (text.isEmpty()) {
        verdict.failed("the log file could not be read back");
    }
    std::printf("line size         %.1f bytes on average in the file\n",
                written > 0 ? double(text.size()) / double(written) : 0.0);
    std::printf("lines in file     %lld of %lld  target all  %s\n", static_cast<long long>(written),
                static_cast<long long>(expected), verdict.holds(written == expected).c_str());
    std::printf("dropped           %lld  target 0  %s\n",
                static_cast<long long>(logger.droppedLineCount()),
                verdict.holds(logger.droppedLineCount() == 0).c_str());
    return verdict.finish("logger_bench");
}
