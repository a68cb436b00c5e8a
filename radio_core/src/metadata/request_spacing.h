#pragma once

#include <qcoro/qcorotask.h>
#include <chrono>

class Clock;

/// Keeps the requests of its users at least `interval` apart. Each caller reserves its turn
/// when it asks, so callers go in the order they asked. Main thread only.
class RequestSpacing {
public:
    explicit RequestSpacing(std::chrono::milliseconds interval);
    RequestSpacing(const RequestSpacing&) = delete;
    RequestSpacing& operator=(const RequestSpacing&) = delete;

    /// Completes when the caller may send its request.
    QCoro::Task<> waitForTurn(Clock& clock);

    /// The spacing of every MusicBrainz request of the process: the service asks clients to
    /// stay at about one request per second.
    static RequestSpacing& musicBrainz();

private:
    std::chrono::milliseconds interval_;
    qint64 nextTurnMs_ = 0;  // clock time (ms since the epoch) from which the next may send
    qint64 waiting_ = 0;
};
