#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include "player/playback_status.h"

class PlaybackController;

/// Keeps the system awake while the radio plays: a "sleep" inhibitor lock of the login manager
/// on the system bus, taken when the sound starts and released on pause, stop and at the end.
/// Holding the descriptor Inhibit returns holds the lock; closing it releases the lock. Without
/// that bus it logs why once and playback runs as before.
class PlaybackSleepInhibitor final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "org.freedesktop.login1";
    static constexpr const char* objectPath = "/org/freedesktop/login1";
    static constexpr const char* interfaceName = "org.freedesktop.login1.Manager";

    /// Follows `playback`'s status on `bus`: the system bus in the program, a private one in
    /// tests. Must not outlive `playback`'s signals (it only listens to them).
    PlaybackSleepInhibitor(PlaybackController& playback, QDBusConnection bus,
                           QObject* parent = nullptr);
    ~PlaybackSleepInhibitor() override;

    bool isHeld() const { return lock_.isValid(); }

    /// Whether `status` calls for the lock, given whether it is held now: taken when sound
    /// plays or buffers; kept through a reconnect, so that a dropped connection coming back
    /// in seconds does not let the machine doze off between retries.
    static bool wantsLock(PlaybackStatus status, bool held);

private:
    void onStatusChanged(PlaybackStatus status);
    void take();
    void release();

    QDBusConnection bus_;
    bool busAvailable_ = false;
    /// Inhibit was called and has not answered yet.
    bool pending_ = false;
    /// The lock is still wanted by the time the pending answer arrives.
    bool wanted_ = false;
    /// The last attempt was refused; not asked again until the sound stops and starts again.
    bool refused_ = false;
    QDBusUnixFileDescriptor lock_;
};
