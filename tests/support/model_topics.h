#pragma once
// Records which of a player model's topics announced a change, in order.
#include <QObject>
#include <QStringList>

#include "player/player_model.h"

/// Listens to every change signal of `model`'s parts; each emission appends its topic:
/// "status", "volume", "muted", "quality", "endpoint", "rewind", "buffer", "nowPlaying",
/// "track", "history", "likes", "showVinyl", "autoPlay", "language", "version", "liked".
class ModelTopics {
public:
    explicit ModelTopics(PlayerModel& model) {
        const PlaybackController* playback = &model.playback();
        const NowPlayingTracker* tracker = &model.tracker();
        const HistoryFeed* history = &model.history();
        const ListenerSettings* settings = &model.settings();
        on(playback, &PlaybackController::statusChanged, "status");
        on(playback, &PlaybackController::volumeChanged, "volume");
        on(playback, &PlaybackController::mutedChanged, "muted");
        on(playback, &PlaybackController::qualityChanged, "quality");
        on(playback, &PlaybackController::endpointChanged, "endpoint");
        on(playback, &PlaybackController::rewindChanged, "rewind");
        on(playback, &PlaybackController::bufferChanged, "buffer");
        on(tracker, &NowPlayingTracker::nowPlayingChanged, "nowPlaying");
        on(tracker, &NowPlayingTracker::trackChanged, "track");
        on(history, &HistoryFeed::historyChanged, "history");
        on(history, &HistoryFeed::likesChanged, "likes");
        on(settings, &ListenerSettings::showVinylChanged, "showVinyl");
        on(settings, &ListenerSettings::autoPlayOnLaunchChanged, "autoPlay");
        on(settings, &ListenerSettings::languageModeChanged, "language");
        on(&model, &PlayerModel::versionLabelChanged, "version");
        on(&model, &PlayerModel::currentTrackLikedChanged, "liked");
    }
    ModelTopics(const ModelTopics&) = delete;
    ModelTopics& operator=(const ModelTopics&) = delete;
    ~ModelTopics() {
        for (const QMetaObject::Connection& connection : connections_) {
            QObject::disconnect(connection);
        }
    }

    QStringList seen;
    qsizetype count() const { return seen.size(); }
    qsizetype count(const QString& topic) const { return seen.count(topic); }
    void clear() { seen.clear(); }

private:
    template <typename Sender, typename Signal>
    void on(const Sender* sender, Signal signal, const char* topic) {
        connections_.append(QObject::connect(
            sender, signal, [this, topic] { seen.append(QString::fromLatin1(topic)); }));
    }

    QList<QMetaObject::Connection> connections_;
};
