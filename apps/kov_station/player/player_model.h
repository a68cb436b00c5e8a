#pragma once
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "async/clock.h"
#include "audio/audio_player.h"
#include "config/station_config.h"
#include "history/history_query_mode.h"
#include "history/now_playing_history_entry.h"
#include "metadata/now_playing.h"
#include "player/audible_now_playing.h"
#include "player/history_feed.h"
#include "player/language_mode.h"
#include "player/listener_settings.h"
#include "player/network_reachability.h"
#include "player/now_playing_tracker.h"
#include "player/playback_controller.h"
#include "player/playback_status.h"
#include "player/preferences.h"
#include "player/sleep_timer.h"
#include "player/system_sleep.h"
#include "stream/failover_policy.h"
#include "stream/radio_endpoint.h"

class TimeShiftAudioSource;

/// The player as the screens, the tray and the media keys see it: the listener's settings,
/// playback, what is on air and the history, each a part of its own with its own change
/// signals, created and wired here. Lives on the main thread; nothing is emitted after
/// dispose().
///
/// Construction starts init() without waiting; initialized() says when it is done.
class PlayerModel : public QObject {
    Q_OBJECT
public:
    /// What the model is built from; the defaults are the real program's parts.
    struct Parts {
        StationConfig config;
        Clock* clock = &Clock::system();
        std::function<std::unique_ptr<AudioPlayer>()> createPlayer;
        /// The preferences store; a failure leaves the model without one.
        std::function<std::unique_ptr<Preferences>()> openPreferences = &Preferences::open;
        /// Where the history database lives; empty: the application-support directory.
        std::function<QString()> historyDirectory;
        /// Where readGitShortHash() starts looking for a checkout; empty: the current directory.
        QString checkoutSearchStart;
        QString buildVersion;
        QString buildRevision;
        /// The system's suspend and resume; none: playback never hears of them.
        std::function<std::unique_ptr<SystemSleep>()> createSystemSleep;
        /// Whether the machine has a network; none: it always has.
        std::function<std::unique_ptr<NetworkReachability>()> createNetworkReachability;
    };
    /// The real program's parts for `config`.
    static Parts defaultParts(const StationConfig& config);

    explicit PlayerModel(Parts parts, QObject* parent = nullptr);
    ~PlayerModel() override;

    ListenerSettings& settings() const { return *settings_; }
    PlaybackController& playback() const { return *playback_; }
    NowPlayingTracker& tracker() const { return *tracker_; }
    HistoryFeed& history() const { return *history_; }
    /// What the listener hears, which trails the tracker while the sound is behind live.
    AudibleNowPlaying& audible() const { return *audible_; }
    SleepTimer& sleepTimer() const { return *sleepTimer_; }

    // --- state, read through the parts
    PlaybackStatus status() const { return playback_->status(); }
    StreamQuality quality() const { return playback_->quality(); }
    const RadioEndpoint& currentEndpoint() const { return playback_->currentEndpoint(); }
    bool muted() const { return playback_->muted(); }
    double volume() const { return playback_->volume(); }
    double rewindDelaySeconds() const { return playback_->rewindDelaySeconds(); }
    double rewindBufferSeconds() const { return playback_->rewindBufferSeconds(); }
    bool rewindFollowsBuffer() const { return playback_->rewindFollowsBuffer(); }
    bool autoPlayOnLaunch() const { return settings_->autoPlayOnLaunch(); }
    bool showVinyl() const { return settings_->showVinyl(); }
    bool pauseKeepsLastMinute() const { return settings_->pauseKeepsLastMinute(); }
    bool trackNotifications() const { return settings_->trackNotifications(); }
    LanguageMode languageMode() const { return settings_->languageMode(); }
    const std::optional<QString>& versionLabel() const { return versionLabel_; }
    // What the listener hears (audible()): the record on air at the moment the sound plays.
    const NowPlaying& nowPlaying() const { return audible_->nowPlaying(); }
    const std::optional<QUrl>& coverArtUrl() const { return audible_->coverArtUrl(); }
    const std::optional<QString>& currentTrackKey() const { return audible_->currentTrackKey(); }
    const std::optional<QString>& coverResolvedTrackKey() const {
        return audible_->coverResolvedTrackKey();
    }
    bool coverMatchesTrack() const { return audible_->coverMatchesTrack(); }
    /// How far behind live the sound is: 0 at the live edge and while nothing plays.
    double secondsBehindLive() const;
    const QSet<QString>& likedTrackKeys() const { return history_->likedTrackKeys(); }
    const QList<NowPlayingHistoryEntry>& historyEntries() const { return history_->entries(); }
    const QString& historySearchQuery() const { return history_->searchQuery(); }
    HistoryQueryMode historyQueryMode() const { return history_->queryMode(); }
    const std::optional<qsizetype>& historyTargetIndex() const { return history_->targetIndex(); }
    bool isHistoryLoading() const { return history_->isLoading(); }
    /// The track heard is liked.
    bool isCurrentTrackLiked() const;

    const FailoverPolicy& failoverPolicy() const { return playback_->failoverPolicy(); }
    TimeShiftAudioSource* timeShiftSource() const { return playback_->timeShiftSource(); }
    AudioPlayer& audioPlayer() const { return playback_->audioPlayer(); }
    /// The listener's preferences store, shared with the desktop shell; nullptr when none.
    Preferences* preferencesStore() const { return settings_->store(); }
    bool isInitialized() const { return initialized_; }
    bool isDisposed() const { return disposed_; }

    // --- settings
    QCoro::Task<> setShowVinyl(bool value);
    QCoro::Task<> setAutoPlayOnLaunch(bool value);
    QCoro::Task<> setPauseKeepsLastMinute(bool value);
    QCoro::Task<> setTrackNotifications(bool value);
    QCoro::Task<> setLanguageMode(LanguageMode mode);
    QCoro::Task<std::optional<QString>> readGitShortHash();

    // --- history
    /// Likes or unlikes the track heard (see HistoryFeed::toggleLike).
    QCoro::Task<> toggleCurrentTrackLike();
    QCoro::Task<> setHistorySearchQuery(QString text) { return history_->setSearchQuery(text); }
    QCoro::Task<> clearHistory() { return history_->clear(); }

    // --- now playing
    void startMetadataPolling() { tracker_->startPolling(); }
    QCoro::Task<> refreshMetadata(QString trigger) { return tracker_->refresh(trigger); }
    static QString coverTrackKey(const NowPlaying& record) {
        return NowPlayingTracker::coverTrackKey(record);
    }

    // --- playback
    QCoro::Task<> play() { return playback_->play(); }
    QCoro::Task<> pause() { return playback_->pause(); }
    QCoro::Task<> togglePlayback() { return playback_->togglePlayback(); }
    QCoro::Task<> setVolume(double volume) { return playback_->setVolume(volume); }
    QCoro::Task<> toggleMute() { return playback_->toggleMute(); }
    QCoro::Task<> setQuality(StreamQuality quality) { return playback_->setQuality(quality); }
    QCoro::Task<> cycleRewindDelay() { return playback_->cycleRewindDelay(); }
    QCoro::Task<> setRewindDelaySeconds(double seconds, bool followsBuffer) {
        return playback_->setRewindDelaySeconds(seconds, followsBuffer);
    }
    /// Moves the sound back to the start of the track heard, while the buffer holds it
    /// (AudibleNowPlaying::secondsToTrackStart); does nothing otherwise.
    QCoro::Task<> playTrackFromStart();
    qint64 rewindOffsetBytesFor(const RadioEndpoint& endpoint) const {
        return playback_->rewindOffsetBytesFor(endpoint);
    }

    /// Stops timers and subscriptions, starts the release of the source, the history store and
    /// the player without waiting, and emits nothing afterwards. Safe to call twice.
    void dispose();

Q_SIGNALS:
    /// init() has run to its end; without a preferences store or a history it still does.
    void initialized();
    void versionLabelChanged();
    /// The heart of the track heard: another track, or the likes changed.
    void currentTrackLikedChanged();

private:
    QCoro::Task<> init();

    Parts parts_;
    Clock& clock_;
    // Before playback, which listens to them until it is gone.
    std::unique_ptr<SystemSleep> systemSleep_;
    std::unique_ptr<NetworkReachability> networkReachability_;
    std::unique_ptr<ListenerSettings> settings_;
    std::unique_ptr<HistoryFeed> history_;
    std::unique_ptr<PlaybackController> playback_;
    std::unique_ptr<NowPlayingTracker> tracker_;
    std::unique_ptr<AudibleNowPlaying> audible_;
    std::unique_ptr<SleepTimer> sleepTimer_;
    std::optional<QString> versionLabel_;
    bool initialized_ = false;
    bool disposed_ = false;
};
