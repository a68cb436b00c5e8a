#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QString>
#include <QVariantMap>

class NativeChannel;
class PlayerModel;

/// The player interface of the media-player service: what plays, the volume, and the
/// play/pause commands, which go through the native channel as the media key does.
/// A live stream has no position, rate, tracks to skip or shuffle.
class MprisPlayerAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    static constexpr const char* interfaceName = "org.mpris.MediaPlayer2.Player";

    MprisPlayerAdaptor(QObject* service, PlayerModel& model, NativeChannel& channel);

    /// "Playing" while sound comes (playing or buffering), "Paused" while a pause keeps the
    /// last minute, else "Stopped": while connecting a Play would still start it again.
    static QString playbackStatusFor(const PlayerModel& model);
    /// The track's id, title, artist and (when it belongs to this track) cover; without a
    /// track the station's name and the no-track id.
    static QVariantMap metadataFor(const PlayerModel& model);

    QString playbackStatus() const { return playbackStatusFor(model_); }
    double rate() const { return 1.0; }
    /// Only the normal rate exists; other rates are ignored.
    void setRate(double) {}
    QVariantMap metadata() const { return metadataFor(model_); }
    double volume() const;
    void setVolume(double volume);
    qlonglong position() const { return 0; }
    bool canGoNext() const { return false; }
    bool canGoPrevious() const { return false; }
    bool canPlay() const { return true; }
    bool canPause() const { return true; }
    bool canSeek() const { return false; }
    bool canControl() const { return true; }

public Q_SLOTS:
    void PlayPause();
    void Play();
    void Pause();
    void Stop();
    void Next() {}
    void Previous() {}
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    void OpenUri(const QString& Uri);

Q_SIGNALS:
    void Seeked(qlonglong Position);

private:
    bool isPlaying() const;
    void togglePlayback();

    PlayerModel& model_;
    NativeChannel& channel_;
};
