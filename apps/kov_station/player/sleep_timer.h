#pragma once
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "async/clock.h"
#include "async/clock_timer.h"

class PlaybackController;

/// The listener's sleep timer: after the chosen minutes the sound fades out over its last
/// 10 s and pauses, and the volume is back at its setting for the next play. It lasts for this
/// run only. Lives on the main thread; nothing is emitted after dispose().
class SleepTimer : public QObject {
    Q_OBJECT
public:
    /// What the tray and the settings offer, besides off.
    static constexpr std::array<int, 4> choices{15, 30, 60, 90};
    static constexpr std::chrono::milliseconds fadeLength{10'000};
    static constexpr std::chrono::milliseconds fadeStep{100};

    SleepTimer(Clock& clock, PlaybackController& playback, QObject* parent = nullptr);
    ~SleepTimer() override;

    /// Starts (or starts again) for `minutes`; 0 turns the timer off.
    void start(int minutes);
    /// The minutes chosen; 0 while off.
    int minutes() const { return minutes_; }
    /// Whole minutes left, rounded up; none while off.
    std::optional<int> minutesLeft() const;

    void dispose();

Q_SIGNALS:
    /// Started, turned off or ended.
    void changed();
    /// minutesLeft() went down by one.
    void minutesLeftChanged();

private:
    void stepFade();
    void end();
    static QCoro::Task<> pauseAndRestore(QPointer<PlaybackController> playback, bool pause);
    void stopTimers();

    Clock& clock_;
    PlaybackController& playback_;
    int minutes_ = 0;
    qint64 endsAtMs_ = 0;
    std::optional<int> lastMinutesLeft_;
    std::unique_ptr<ClockTimer> minuteTimer_;
    std::unique_ptr<ClockTimer> fadeStartTimer_;
    std::unique_ptr<ClockTimer> fadeTimer_;
    bool disposed_ = false;
};
