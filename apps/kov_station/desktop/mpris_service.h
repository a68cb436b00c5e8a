#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

class NativeChannel;
class PlayerModel;

/// The media-player service on the session bus, through which Linux desktops route the
/// play/pause key and show what plays. Play/pause goes through the native channel as any other
/// media key; the service keeps no player state of its own. It must not outlive `model` or
/// `channel`.
class MprisService final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
    static constexpr const char* serviceName = "org.mpris.MediaPlayer2.kovstation";

    MprisService(PlayerModel& model, NativeChannel& channel, std::function<void()> raise,
                 std::function<void()> quit, QObject* parent = nullptr);
    ~MprisService() override;

    /// Exports the object and takes the service name on `bus`. On failure (no bus, the name
    /// taken) logs why and returns false; the program runs on without media keys.
    bool registerOn(QDBusConnection bus);
    bool isRegistered() const { return bus_.has_value(); }

private:
    /// Emits PropertiesChanged for one property of the player interface.
    void announce(const QString& property, const QVariant& value);
    void unregister();

    PlayerModel& model_;
    std::optional<QDBusConnection> bus_;
    QString sentStatus_;
    QVariantMap sentMetadata_;
};
