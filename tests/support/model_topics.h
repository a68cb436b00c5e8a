#pragma once
// Records which of a player model's topics announced a change, in order.
#include <QObject>
#include <QStringList>

#include "player/player_model.h"

/// Listens to the change signals of a model's parts (all of them, or the parts given); each
/// emission appends its topic: "status", "volume", "muted", "quality", "endpoint", "rewind",
/// "buffer" (PlaybackController), "nowPlaying", "track" (NowPlayingTracker), "history",
/// "likes" (HistoryFeed), "showVinyl", "autoPlay", "language" (ListenerSettings), and the
/// model's own "version" and "liked".
class ModelTopics {
public:
    explicit ModelTopics(PlayerModel& model) {
        watch(model.playback());
        watch(model.tracker());
        watch(model.history());
        watch(model.settings());
        on(&model, &PlayerModel::versionLabelChanged, "version");
        on(&model, &PlayerModel::currentTrackLikedChanged, "liked");
    }
    explicit ModelTopics(const PlaybackController& playback) { watch(playback); }
    explicit ModelTopics(const ListenerSettings& settings) { watch(settings); }
    ModelTopics(const NowPlayingTracker& tracker, const HistoryFeed& history) {
        watch(tracker);
        watch(history);
    }
    explicit ModelTopics(const HistoryFeed& history) { watch(history); }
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
    void watch(const PlaybackController& playback) {
        on(&playback, &PlaybackController::statusChanged, "status");
        on(&playback, &PlaybackController::volumeChanged, "volume");
        on(&playback, &PlaybackController::mutedChanged, "muted");
        on(&playback, &PlaybackController::qualityChanged, "quality");
        on(&playback, &PlaybackController::endpointChanged, "endpoint");
        on(&playback, &PlaybackController::rewindChanged, "rewind");
        on(&playback, &PlaybackController::bufferChanged, "buffer");
    }
    void watch(const NowPlayingTracker& tracker) {
        on(&tracker, &NowPlayingTracker::nowPlayingChanged, "nowPlaying");
        on(&tracker, &NowPlayingTracker::trackChanged, "track");
    }
    void watch(const HistoryFeed& history) {
        on(&history, &HistoryFeed::historyChanged, "history");
        on(&history, &HistoryFeed::likesChanged, "likes");
    }
    void watch(const ListenerSettings& settings) {
        on(&settings, &ListenerSettings::showVinylChanged, "showVinyl");
        on(&settings, &ListenerSettings::autoPlayOnLaunchChanged, "autoPlay");
        on(&settings, &ListenerSettings::languageModeChanged, "language");
    }

    template <typename Sender, typename Signal>
    void on(const Sender* sender, Signal signal, const char* topic) {
        connections_.append(QObject::connect(
            sender, signal, [this, topic] { seen.append(QString::fromLatin1(topic)); }));
    }

    QList<QMetaObject::Connection> connections_;
};
