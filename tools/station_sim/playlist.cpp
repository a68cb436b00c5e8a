/*
 * Works out the track on air from the station clock alone: no timer or counter advances the list,
 * each query divides the elapsed time by the track length and wraps the result. The stream title
 * and the now-playing JSON both rest on that lookup, so stream metadata and the service answer
 * follow the same schedule.
 */
#include "playlist.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include "station_clock.h"

// A track lasts at least one second because currentIndex() divides by it. Wall time minus elapsed
// time gives the moment the clock stood at zero, even if the playlist is built later: 5000 ms
// elapsed at 12:00:05 yields 12:00:00.
Playlist::Playlist(const StationClock& clock, int trackSeconds, QObject* parent)
    : QObject(parent),
      clock_(clock),
      trackSeconds_(qMax(1, trackSeconds)),
      tracks_(defaultTracks()),
      startMsSinceEpoch_(QDateTime::currentMSecsSinceEpoch() - clock.elapsedMs()) {}

QList<PlaylistTrack> Playlist::defaultTracks() {
    // A mix of lookups: music database, cover service, both, and none; diacritics on purpose.
    return {
        {QStringLiteral("Łąka o świcie"),
         QStringLiteral("Zespół Pogodny"),
         QStringLiteral("0a1b2c3d-0001-4000-8000-00000000aa01"),
         {}},
        {QStringLiteral("Żółw i zając"),
         QStringLiteral("Kapela Źródło"),
         {},
         QStringLiteral("zolw-i-zajac")},
        {QStringLiteral("Radio KOV"), {}, {}, {}},
        {QStringLiteral("Night Drive"), QStringLiteral("The Loopbacks"),
         QStringLiteral("0a1b2c3d-0002-4000-8000-00000000bb02"), QStringLiteral("night-drive")},
        {QStringLiteral("Gęśla ćma"), QStringLiteral("Chór Ślązaków"), {}, {}},
        {QStringLiteral("Paced Bytes"),
         QStringLiteral("Icecast Kids"),
         QStringLiteral("0a1b2c3d-0003-4000-8000-00000000cc03"),
         {}},
        {QStringLiteral("Wieczór nad Wisłą"),
         QStringLiteral("Małgorzata Żak"),
         {},
         QStringLiteral("wieczor-nad-wisla")},
        {QStringLiteral("Radio KOV"), {}, {}, {}},
        {QStringLiteral("Tone 440"),
         QStringLiteral("Sine Wave Orchestra"),
         QStringLiteral("0a1b2c3d-0004-4000-8000-00000000dd04"),
         {}},
        {QStringLiteral("Ostatni pociąg"), QStringLiteral("Dworzec Główny"), {}, {}},
    };
}

// With 30 s tracks, 95000 ms / 30000 gives index 3.
qint64 Playlist::currentIndex() const {
    return clock_.elapsedMs() / (qint64(trackSeconds_) * 1000);
}

const PlaylistTrack& Playlist::current() const {
    // Index 12 in a list of ten is entry 2; the modulo needs a non-empty list.
    return tracks_.at(currentIndex() % tracks_.size());
}

QString Playlist::streamTitle() const {
    const PlaylistTrack& track = current();
    return track.artist.isEmpty() ? track.title
                                  : track.artist + QStringLiteral(" - ") + track.title;
}

QByteArray Playlist::nowPlayingJson() const {
    const PlaylistTrack& track = current();
    // The track's start, not the time of the request: index 3 with 30 s tracks lies 90 s after the
    // clock's zero.
    const QDateTime started = QDateTime::fromMSecsSinceEpoch(
        startMsSinceEpoch_ + currentIndex() * qint64(trackSeconds_) * 1000);
    const QJsonObject object{
        {QStringLiteral("title"), track.title},
        {QStringLiteral("author"), track.artist},
        {QStringLiteral("date_time"), started.toString(QStringLiteral("HH:mm"))},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
