/*
 * Counts down against the clock's monotonic time and lowers the playback's fade level at the end.
 * Three timers share the deadline in endsAtMs_: one refreshes the minutes shown, a single-shot one
 * waits for the fade to begin, and the last steps the fade and notices the end. start() stops them
 * all before it sets new values, so two runs cannot mix. The final pause runs in a detached
 * coroutine that does not depend on this object.
 */
#include "player/sleep_timer.h"

#include <QPointer>
#include <algorithm>

#include "async/start_detached.h"
#include "player/playback_controller.h"

namespace {

constexpr std::chrono::seconds minute{60};

}  // namespace

SleepTimer::SleepTimer(Clock& clock, PlaybackController& playback, QObject* parent)
    : QObject(parent),
      clock_(clock),
      playback_(playback),
      minuteTimer_(clock.createTimer()),
      fadeStartTimer_(clock.createTimer()),
      fadeTimer_(clock.createTimer()) {
    fadeStartTimer_->setSingleShot(true);
    connect(fadeStartTimer_.get(), &ClockTimer::timeout, this, [this] {
        qInfo().noquote() << "[player] sleep timer fading out";
        fadeTimer_->start(fadeStep);
        // The repeating timer first fires after a full fadeStep, so the first level is applied
        // here.
        stepFade();
    });
    connect(fadeTimer_.get(), &ClockTimer::timeout, this, &SleepTimer::stepFade);
    connect(minuteTimer_.get(), &ClockTimer::timeout, this, [this] {
        const std::optional<int> left = minutesLeft();
        // A tick that comes 5 ms early still rounds up to the old minute and stays silent.
        if (left != lastMinutesLeft_) {
            lastMinutesLeft_ = left;
            Q_EMIT minutesLeftChanged();
        }
    });
}

SleepTimer::~SleepTimer() {
    dispose();
}

void SleepTimer::start(int minutes) {
    if (disposed_) {
        return;
    }
    stopTimers();
    // A restart in the middle of a fade would otherwise keep the lowered volume.
    playback_.setFadeLevel(1.0);
    minutes_ = std::max(0, minutes);
    if (minutes_ == 0) {
        qInfo().noquote() << "[player] sleep timer off";
        lastMinutesLeft_.reset();
        Q_EMIT changed();
        return;
    }
    const std::chrono::milliseconds length = minutes_ * minute;
    endsAtMs_ = clock_.monotonicMs() + length.count();
    lastMinutesLeft_ = minutes_;
    qInfo().noquote() << QStringLiteral("[player] sleep timer set to %1 min").arg(minutes_);
    // The shortest run is 1 minute, which leaves 60 - 10 = 50 s to wait, so the interval cannot be
    // negative.
    fadeStartTimer_->start(length - fadeLength);
    minuteTimer_->start(minute);
    Q_EMIT changed();
}

std::optional<int> SleepTimer::minutesLeft() const {
    if (minutes_ == 0) {
        return std::nullopt;
    }
    const qint64 leftMs = std::max<qint64>(0, endsAtMs_ - clock_.monotonicMs());
    const qint64 minuteMs = std::chrono::milliseconds(minute).count();
    // Integer division that rounds up: 60001 ms gives 2, 60000 ms gives 1 and 0 ms gives 0.
    return int((leftMs + minuteMs - 1) / minuteMs);
}

void SleepTimer::stepFade() {
    if (disposed_ || minutes_ == 0) {
        return;
    }
    // Level and end both come from the clock rather than from a count of steps, so late ticks do
    // not stretch the fade. With 2500 ms left the level is 0.25.
    const qint64 leftMs = endsAtMs_ - clock_.monotonicMs();
    if (leftMs <= 0) {
        end();
        return;
    }
    playback_.setFadeLevel(double(leftMs) / double(fadeLength.count()));
}

void SleepTimer::end() {
    stopTimers();
    // Cleared before changed() is emitted, so that a listener asking for the minutes finds the
    // timer off.
    minutes_ = 0;
    lastMinutesLeft_.reset();
    const bool playing = wantsSound(playback_.status());
    qInfo().noquote() << (playing ? QStringLiteral("[player] sleep timer ended; pausing")
                                  : QStringLiteral("[player] sleep timer ended; nothing plays"));
    startDetached(pauseAndRestore(&playback_, playing));
    Q_EMIT changed();
}

// Static, with a QPointer of its own, because the timer or the controller may be destroyed during
// the pause; hence the second check after the await. The level is restored only after the pause,
// or the sound would jump back to full volume first.
QCoro::Task<> SleepTimer::pauseAndRestore(QPointer<PlaybackController> playback, bool pause) {
    if (pause && playback) {
        co_await playback->pause();
    }
    // The next play is at the volume the listener set.
    if (playback) {
        playback->setFadeLevel(1.0);
    }
}

void SleepTimer::stopTimers() {
    minuteTimer_->stop();
    fadeStartTimer_->stop();
    fadeTimer_->stop();
}

void SleepTimer::dispose() {
    if (disposed_) {
        return;
    }
    disposed_ = true;
    blockSignals(true);
    stopTimers();
}
