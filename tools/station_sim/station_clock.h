#pragma once

#include <QElapsedTimer>

/// The station's "now": milliseconds since the simulator started. Every mount and the
/// now-playing service read the same clock, so all listeners hear the same moment.
class StationClock {
public:
    StationClock() { timer_.start(); }
    qint64 elapsedMs() const { return timer_.elapsed(); }
    qint64 elapsedUs() const { return timer_.nsecsElapsed() / 1000; }

private:
    QElapsedTimer timer_;
};
