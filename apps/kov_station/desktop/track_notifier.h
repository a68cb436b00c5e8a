#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <optional>

class AudibleNowPlaying;
class ListenerSettings;

/// A desktop notification for each new track heard, while the listener's setting is on: the
/// title, the artist and the cover when it is a file on this machine. Each one replaces the one
/// before, so the desktop keeps at most one. Station announcements are not announced. Without
/// a notification service it logs why once and the player runs on.
class TrackNotifier final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";
    static constexpr const char* interfaceName = "org.freedesktop.Notifications";

    /// Sends on `bus`: the session bus in the program, a private one in tests. Must not outlive
    /// `audible` or `settings`.
    TrackNotifier(AudibleNowPlaying& audible, ListenerSettings& settings, QDBusConnection bus,
                  QObject* parent = nullptr);
    ~TrackNotifier() override;

    /// The body as it goes out: servers may read markup in it, so &, < and > are escaped.
    static QString escapedBody(const QString& text);
    /// The hints of a notification with `cover`: the image only when it is a local file (the
    /// service reads a path, it downloads nothing).
    static QVariantMap hints(const std::optional<QUrl>& cover);

private:
    void onTrackChanged(const std::optional<QString>& current);
    void send();
    void logUnavailable(const QString& reason);

    AudibleNowPlaying& audible_;
    ListenerSettings& settings_;
    QDBusConnection bus_;
    /// The id of the notification shown, which the next one replaces; 0 before the first.
    quint32 shownId_ = 0;
    /// A Notify is on its way: the next one waits for its id.
    bool sending_ = false;
    /// A track changed while sending: the track heard then is sent once the id is back.
    bool sendAgain_ = false;
    /// Failures are logged once until a notification is shown again.
    bool failureLogged_ = false;
};
