#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>
#include <optional>

class AudibleNowPlaying;
class CoverImageLoader;
class ListenerSettings;

/// A desktop notification for each new track heard, while the listener's setting is on: the
/// title, the artist and the cover. Each one replaces the one before, so the desktop keeps at
/// most one; a cover that loads after the track changed replaces it once more, with the
/// picture. Station announcements are not announced. Without
/// a notification service it logs why once and the player runs on.
class TrackNotifier final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";
    static constexpr const char* interfaceName = "org.freedesktop.Notifications";

    /// Sends on `bus`: the session bus in the program, a private one in tests. `covers` loads
    /// the covers, which go to the service as picture files of its own; without it only covers
    /// that are local files go along. Must not outlive `audible`, `settings` or `covers`.
    TrackNotifier(AudibleNowPlaying& audible, ListenerSettings& settings, QDBusConnection bus,
                  CoverImageLoader* covers = nullptr, QObject* parent = nullptr);
    ~TrackNotifier() override;

    /// The body as it goes out: servers may read markup in it, so &, < and > are escaped.
    static QString escapedBody(const QString& text);
    /// The hints of a notification with the picture at `imagePath`, if any.
    static QVariantMap hints(const QString& imagePath);

private:
    void onTrackChanged(const std::optional<QString>& current);
    /// The cover of the track notified may have loaded: shown if it was not yet.
    void onCoverMaybeReady();
    bool notifying() const;
    /// The local file of the heard track's cover; empty while there is none (yet). Asks the
    /// loader for a cover it has not loaded.
    QString coverFile();
    void send();
    void logUnavailable(const QString& reason);

    AudibleNowPlaying& audible_;
    ListenerSettings& settings_;
    QDBusConnection bus_;
    CoverImageLoader* covers_;
    /// The loaded covers written for the service, the last one only.
    QTemporaryDir coverDirectory_;
    QUrl writtenCover_;
    QString writtenFile_;
    int written_ = 0;
    /// The track notified last, and whether its picture went along.
    std::optional<QString> notifiedKey_;
    bool pictureSent_ = false;
    /// The id of the notification shown, which the next one replaces; 0 before the first.
    quint32 shownId_ = 0;
    /// A Notify is on its way: the next one waits for its id.
    bool sending_ = false;
    /// A track changed while sending: the track heard then is sent once the id is back.
    bool sendAgain_ = false;
    /// Failures are logged once until a notification is shown again.
    bool failureLogged_ = false;
};
