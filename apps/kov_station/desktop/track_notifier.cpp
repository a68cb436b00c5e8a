#include "track_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <utility>

#include "desktop/application_id.h"
#include "player/audible_now_playing.h"
#include "player/listener_settings.h"
#include "text/remote_text.h"

TrackNotifier::TrackNotifier(AudibleNowPlaying& audible, ListenerSettings& settings,
                             QDBusConnection bus, QObject* parent)
    : QObject(parent), audible_(audible), settings_(settings), bus_(std::move(bus)) {
    connect(&audible_, &AudibleNowPlaying::trackChanged, this,
            [this](const std::optional<QString>&, const std::optional<QString>& current) {
                onTrackChanged(current);
            });
}

TrackNotifier::~TrackNotifier() = default;

QString TrackNotifier::escapedBody(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&')) {
            escaped += QLatin1String("&amp;");
        } else if (c == QLatin1Char('<')) {
            escaped += QLatin1String("&lt;");
        } else if (c == QLatin1Char('>')) {
            escaped += QLatin1String("&gt;");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

QVariantMap TrackNotifier::hints(const std::optional<QUrl>& cover) {
    QVariantMap sent{{QStringLiteral("desktop-entry"), applicationId()}};
    if (cover && cover->isLocalFile()) {
        sent.insert(QStringLiteral("image-path"), cover->toLocalFile());
    }
    return sent;
}

void TrackNotifier::onTrackChanged(const std::optional<QString>& current) {
    if (!current || !audible_.nowPlaying().hasTrack() || !settings_.trackNotifications()) {
        return;
    }
    if (sending_) {
        sendAgain_ = true;
        return;
    }
    send();
}

void TrackNotifier::send() {
    if (!bus_.isConnected()) {
        logUnavailable(QStringLiteral("no session bus"));
        return;
    }
    const NowPlaying& heard = audible_.nowPlaying();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
        QString::fromLatin1(interfaceName), QStringLiteral("Notify"));
    call << QStringLiteral("KOV Station") << shownId_ << applicationId() << heard.title()
         << escapedBody(heard.artist()) << QStringList() << hints(audible_.coverArtUrl())
         << qint32(-1);
    sending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                sending_ = false;
                const QDBusPendingReply<quint32> reply = *finished;
                if (reply.isError()) {
                    logUnavailable(QStringLiteral("%1 (%2)").arg(logSafe(reply.error().name()),
                                                                 logSafe(reply.error().message())));
                } else {
                    shownId_ = reply.value();
                    failureLogged_ = false;
                    qInfo().noquote()
                        << QStringLiteral("[desktop] track notification shown id=%1").arg(shownId_);
                }
                if (std::exchange(sendAgain_, false) && audible_.currentTrackKey() &&
                    audible_.nowPlaying().hasTrack() && settings_.trackNotifications()) {
                    send();
                }
            });
}

void TrackNotifier::logUnavailable(const QString& reason) {
    if (std::exchange(failureLogged_, true)) {
        return;
    }
    qWarning().noquote() << QStringLiteral("[desktop] track notifications not shown: ") + reason;
}
