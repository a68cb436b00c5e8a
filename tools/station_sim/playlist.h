#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class StationClock;

/// One entry of the rotation. `releaseId` answers the music database, `coverId` the
/// operator's cover service; either may be empty.
struct PlaylistTrack {
    QString title;
    QString artist;  // empty for station announcements
    QString releaseId;
    QString coverId;
};

/// The rotating now-playing list: track n is on air from n × trackSeconds after start,
/// wrapping around the list.
class Playlist : public QObject {
    Q_OBJECT

public:
    Playlist(const StationClock& clock, int trackSeconds, QObject* parent = nullptr);

    static QList<PlaylistTrack> defaultTracks();

    const QList<PlaylistTrack>& tracks() const { return tracks_; }
    int trackSeconds() const { return trackSeconds_; }
    const PlaylistTrack& current() const;
    /// Counts every change since start (not wrapped), for tests and logs.
    qint64 currentIndex() const;
    /// "Artist - Title", or the title alone for an announcement.
    QString streamTitle() const;
    /// The now-playing answer: {"title", "author", "date_time": "HH:mm" of the track's start}.
    QByteArray nowPlayingJson() const;

private:
    const StationClock& clock_;
    int trackSeconds_;
    QList<PlaylistTrack> tracks_;
    qint64 startMsSinceEpoch_;
};
