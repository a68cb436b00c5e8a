#include "mpris_player_adaptor.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QtEndian>
#include <algorithm>

#include "async/start_detached.h"
#include "desktop/native_channel.h"
#include "player/player_model.h"

namespace {

const QString noTrackId = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

/// Derived from the track itself, so that it changes with the track and needs no counter that
/// two readers could disagree on.
QDBusObjectPath trackIdFor(const NowPlaying& record) {
    const QByteArray digest = QCryptographicHash::hash(PlayerModel::coverTrackKey(record).toUtf8(),
                                                       QCryptographicHash::Sha1);
    const quint64 number = qFromBigEndian<quint64>(digest.constData()) >> 1;
    return QDBusObjectPath(QStringLiteral("/app/kovstation/track/%1").arg(number));
}

}  // namespace

MprisPlayerAdaptor::MprisPlayerAdaptor(QObject* service, PlayerModel& model, NativeChannel& channel)
    : QDBusAbstractAdaptor(service), model_(model), channel_(channel) {}

QString MprisPlayerAdaptor::playbackStatusFor(const PlayerModel& model) {
    // Reconnecting counts as playing, as on the title bar: a desktop's pause key stops the
    // attempts, and its play key does not restart them. Only a pause that keeps the minute is
    // "Paused": play resumes where it stopped.
    if (wantsSound(model.status())) {
        return QStringLiteral("Playing");
    }
    return model.status() == PlaybackStatus::paused ? QStringLiteral("Paused")
                                                    : QStringLiteral("Stopped");
}

QVariantMap MprisPlayerAdaptor::metadataFor(const PlayerModel& model) {
    const NowPlaying& playing = model.nowPlaying();
    QVariantMap metadata;
    metadata.insert(
        QStringLiteral("mpris:trackid"),
        QVariant::fromValue(playing.hasTrack() ? trackIdFor(playing) : QDBusObjectPath(noTrackId)));
    // The title the window shows; the station's own name is no artist.
    metadata.insert(QStringLiteral("xesam:title"),
                    playing.title().isEmpty() ? QStringLiteral("Radio KOV") : playing.title());
    if (playing.hasTrack()) {
        metadata.insert(QStringLiteral("xesam:artist"), QStringList{playing.artist()});
    }
    if (model.coverMatchesTrack()) {
        metadata.insert(QStringLiteral("mpris:artUrl"),
                        model.coverArtUrl()->toString(QUrl::FullyEncoded));
    }
    return metadata;
}

double MprisPlayerAdaptor::volume() const {
    return model_.volume();
}

void MprisPlayerAdaptor::setVolume(double volume) {
    startDetached(model_.setVolume(std::clamp(volume, 0.0, 1.0)));
}

void MprisPlayerAdaptor::PlayPause() {
    togglePlayback();
}

void MprisPlayerAdaptor::Play() {
    if (!isPlaying()) {
        togglePlayback();
    }
}

void MprisPlayerAdaptor::Pause() {
    if (isPlaying()) {
        togglePlayback();
    }
}

void MprisPlayerAdaptor::Stop() {
    Pause();
}

void MprisPlayerAdaptor::Seek(qlonglong) {}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath&, qlonglong) {}

void MprisPlayerAdaptor::OpenUri(const QString&) {}

bool MprisPlayerAdaptor::isPlaying() const {
    return wantsSound(model_.status());
}

void MprisPlayerAdaptor::togglePlayback() {
    // The same path as the media key: the application decides what a toggle means.
    channel_.invokeMethod(QStringLiteral("togglePlayback"));
}
