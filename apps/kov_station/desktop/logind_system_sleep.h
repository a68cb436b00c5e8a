#pragma once

#include <QDBusConnection>

#include "player/system_sleep.h"

/// The system's suspend and resume as the login manager announces them on the system bus
/// (PrepareForSleep of org.freedesktop.login1.Manager). Without that bus, or when the signal
/// cannot be subscribed to, it logs why once and never emits.
class LogindSystemSleep final : public SystemSleep {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "org.freedesktop.login1";
    static constexpr const char* objectPath = "/org/freedesktop/login1";
    static constexpr const char* interfaceName = "org.freedesktop.login1.Manager";

    /// Listens on `bus`: the system bus in the program, a private one in tests.
    explicit LogindSystemSleep(QDBusConnection bus, QObject* parent = nullptr);
    ~LogindSystemSleep() override;

    bool isListening() const { return listening_; }

private Q_SLOTS:
    void onPrepareForSleep(bool start);

private:
    QDBusConnection bus_;
    bool listening_ = false;
};
