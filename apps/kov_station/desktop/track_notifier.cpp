/*
 * Sends a Notify call for each track change that qualifies and repeats it with the picture once
 * the cover can be had. Both triggers, a new track and a cover that may be ready, end in send(),
 * which reads the track heard at that moment rather than the one that caused the call. Only one
 * call is in flight at a time, because its reply brings the id the next one must replace; triggers
 * that arrive meanwhile collapse into the single flag sendAgain_. coverFile() turns the cover's
 * address into a local file and starts the load when needed, with the loader's finished signal
 * leading back here.
 */
#include "track_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QFile>
#include <QImage>
#include <utility>

#include "desktop/application_id.h"
#include "player/audible_now_playing.h"
#include "player/listener_settings.h"
#include "text/remote_text.h"
#include "ui/cover_image_loader.h"

TrackNotifier::TrackNotifier(AudibleNowPlaying& audible, ListenerSettings& settings,
                             QDBusConnection bus, CoverImageLoader* covers, QObject* parent)
    : QObject(parent),
      audible_(audible),
      settings_(settings),
      bus_(std::move(bus)),
      covers_(covers) {
    connect(&audible_, &AudibleNowPlaying::trackChanged, this,
            [this](const std::optional<QString>&, const std::optional<QString>& current) {
                onTrackChanged(current);
            });
    connect(&audible_, &AudibleNowPlaying::nowPlayingChanged, this,
            &TrackNotifier::onCoverMaybeReady);
    if (covers_ != nullptr) {
        connect(covers_, &CoverImageLoader::finished, this, &TrackNotifier::onCoverMaybeReady);
    }
}

TrackNotifier::~TrackNotifier() = default;

QString TrackNotifier::escapedBody(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    // One pass over the input, so an ampersand that an escape brings in is not escaped again:
    // "R&B" becomes "R&amp;B".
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

QVariantMap TrackNotifier::hints(const QString& imagePath) {
    QVariantMap sent{{QStringLiteral("desktop-entry"), applicationId()}};
    if (!imagePath.isEmpty()) {
        sent.insert(QStringLiteral("image-path"), imagePath);
    }
    return sent;
}

bool TrackNotifier::notifying() const {
    return audible_.currentTrackKey() && audible_.nowPlaying().hasTrack() &&
           settings_.trackNotifications();
}

void TrackNotifier::onTrackChanged(const std::optional<QString>& current) {
    if (!current || !notifying()) {
        return;
    }
    // Remembered even when the call has to wait, so that a cover arriving later is matched against
    // this track and not the one before.
    notifiedKey_ = current;
    pictureSent_ = false;
    // The id to replace is not known until the reply. Sending now would pass the old id, 0 at the
    // first track, and could leave two notifications standing. Three changes during one call lead
    // to one further call, for the last track.
    if (sending_) {
        sendAgain_ = true;
        return;
    }
    send();
}

void TrackNotifier::onCoverMaybeReady() {
    // coverFile() comes last because it acts: it may request a load or write a file, which should
    // happen only for a track that was notified and still lacks its picture.
    if (pictureSent_ || !bus_.isConnected() || !notifiedKey_ ||
        audible_.currentTrackKey() != notifiedKey_ || !notifying() || coverFile().isEmpty()) {
        return;
    }
    if (sending_) {
        sendAgain_ = true;
        return;
    }
    send();
}

QString TrackNotifier::coverFile() {
    const std::optional<QUrl>& cover = audible_.coverArtUrl();
    // A cover that does not belong to the heard track is left out; the notification goes without a
    // picture until a later signal finds a match.
    if (!cover || !audible_.coverMatchesTrack()) {
        return {};
    }
    if (cover->isLocalFile()) {
        return cover->toLocalFile();
    }
    if (covers_ == nullptr || !coverDirectory_.isValid()) {
        return {};
    }
    // The same cover is asked for twice on the late path, by onCoverMaybeReady() and then by
    // send(); the second time gets the file already written.
    if (*cover == writtenCover_) {
        return writtenFile_;
    }
    switch (covers_->status(*cover)) {
        case CoverImageLoader::Status::absent:
            // The result comes through the loader's finished signal, which runs
            // onCoverMaybeReady() again. A failed load is not requested again from here.
            covers_->request(*cover);
            return {};
        case CoverImageLoader::Status::loading:
        case CoverImageLoader::Status::failed:
            return {};
        case CoverImageLoader::Status::loaded:
            break;
    }
    // A new name each time: the service may still be reading the previous picture.
    const QString file = coverDirectory_.filePath(QStringLiteral("cover-%1.png").arg(++written_));
    if (!covers_->image(*cover).save(file, "PNG")) {
        qWarning().noquote() << QStringLiteral(
                                    "[desktop] track notification without its cover: "
                                    "cannot write %1")
                                    .arg(file);
        // The written cover is left as it was, so the next call tries this one again under a new
        // number.
        return {};
    }
    // The older file goes only after the new one is complete, so at most one written cover remains
    // after a successful save.
    if (!writtenFile_.isEmpty()) {
        QFile::remove(writtenFile_);
    }
    writtenCover_ = *cover;
    writtenFile_ = file;
    return file;
}

void TrackNotifier::send() {
    if (!bus_.isConnected()) {
        logUnavailable(QStringLiteral("no session bus"));
        return;
    }
    const NowPlaying& heard = audible_.nowPlaying();
    const QString picture = coverFile();
    pictureSent_ = !picture.isEmpty();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
        QString::fromLatin1(interfaceName), QStringLiteral("Notify"));
    // In order: application name, id to replace (0 for a new notification), icon, summary, body,
    // actions, hints and timeout, where -1 leaves the expiry to the server. Only the body may
    // carry markup, so the title goes unescaped.
    call << QStringLiteral("KOV Station") << shownId_ << applicationId() << heard.title()
         << escapedBody(heard.artist()) << QStringList() << hints(picture) << qint32(-1);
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
                // The flag is cleared before send(), which may be overtaken by a new trigger that
                // sets it again. notifying() is asked anew since the setting or the track may have
                // changed during the call.
                if (std::exchange(sendAgain_, false) && notifying()) {
                    send();
                }
            });
}

void TrackNotifier::logUnavailable(const QString& reason) {
    // Sets the flag and tests its old value in one step; the next notification shown clears it, so
    // a later outage is logged again.
    if (std::exchange(failureLogged_, true)) {
        return;
    }
    qWarning().noquote() << QStringLiteral("[desktop] track notifications not shown: ") + reason;
}
