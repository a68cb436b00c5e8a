#include "async/system_clock_timer.h"

SystemClockTimer::SystemClockTimer(QObject* parent) : ClockTimer(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ClockTimer::timeout);
}

void SystemClockTimer::start(std::chrono::milliseconds interval) {
    timer_.setSingleShot(isSingleShot());
    timer_.start(interval);
}
