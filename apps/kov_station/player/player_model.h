#pragma once
#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "async/async_mutex.h"
#include "async/clock.h"
#include "async/clock_timer.h"
#include "audio/audio_player.h"
#include "config/station_config.h"
#include "history/history_query_mode.h"
#include "history/now_playing_history_entry.h"
#include "history/song_history_record.h"
#include "metadata/now_playing.h"
#include "player/playback_status.h"
#include "player/preferences.h"
#include "stream/failover_policy.h"
#include "stream/radio_endpoint.h"

class RadioMetadataClient;
class SongHistoryStore;
class TimeShiftAudioSource;

/// The one application model: playback with failover, volume, quality, the step rewind, the
/// listener's settings, and (filled in by the metadata and history parts) what plays and what
/// was heard. Lives on the main thread. Every change the screens show is followed by
/// changed(), emitted synchronously; nothing is emitted after dispose().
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
    };
    /// The real program's parts for `config`.
    static Parts defaultParts(const StationConfig& config);

    explicit PlayerModel(Parts parts, QObject* parent = nullptr);
    ~PlayerModel() override;

    // --- state
    PlaybackStatus status() const { return status_; }
    StreamQuality quality() const { return quality_; }
    const RadioEndpoint& currentEndpoint() const { return currentEndpoint_; }
    bool muted() const { return muted_; }
    double volume() const { return volume_; }
    double rewindDelaySeconds() const { return rewindDelaySeconds_; }
    double rewindBufferSeconds() const { return rewindBufferSeconds_; }
    bool rewindFollowsBuffer() const { return rewindFollowsBuffer_; }
    bool autoPlayOnLaunch() const { return autoPlayOnLaunch_; }
    bool showVinyl() const { return showVinyl_; }
    const QString& languageMode() const { return languageMode_; }
    const std::optional<QString>& versionLabel() const { return versionLabel_; }
    const NowPlaying& nowPlaying() const { return nowPlaying_; }
    const std::optional<QUrl>& coverArtUrl() const { return coverArtUrl_; }
    const std::optional<QString>& currentTrackKey() const { return currentTrackKey_; }
    const std::optional<QString>& coverResolvedTrackKey() const { return coverResolvedTrackKey_; }
    qint64 coverLookupAttempts() const { return coverLookupAttempts_; }
    const QSet<QString>& likedTrackKeys() const { return likedTrackKeys_; }
    const QList<NowPlayingHistoryEntry>& historyEntries() const { return historyEntries_; }
    const QString& historySearchQuery() const { return historySearchQuery_; }
    HistoryQueryMode historyQueryMode() const { return historyQueryMode_; }
    const std::optional<qsizetype>& historyTargetIndex() const { return historyTargetIndex_; }
    bool isHistoryLoading() const { return isHistoryLoading_; }
    qint64 historyRefreshGeneration() const { return historyRefreshGeneration_; }
    const std::optional<qint64>& lastHistoryEntryId() const { return lastHistoryEntryId_; }
    const std::optional<QString>& lastHistoryTrackKey() const { return lastHistoryTrackKey_; }
    /// The current track is liked.
    bool isCurrentTrackLiked() const;
    bool metadataPollingActive() const { return metadataPollingActive_; }

    // --- bookkeeping, read by tests and diagnostics
    qint64 connectGeneration() const { return connectGeneration_; }
    bool failoverInProgress() const { return failoverInProgress_; }
    const FailoverPolicy& failoverPolicy() const { return *failoverPolicy_; }
    const std::optional<QDateTime>& playbackStartedAt() const { return playbackStartedAt_; }
    TimeShiftAudioSource* timeShiftSource() const { return timeShiftSource_.get(); }
    AudioPlayer& audioPlayer() const { return *audioPlayer_; }
    bool hasPreferences() const { return preferences_ != nullptr; }
    /// The listener's preferences store, shared with the desktop shell; nullptr when none.
    Preferences* preferencesStore() const { return preferences_.get(); }
    bool isInitialized() const { return initialized_; }
    bool isDisposed() const { return disposed_; }

    // --- settings
    QCoro::Task<> setShowVinyl(bool value);
    QCoro::Task<> setAutoPlayOnLaunch(bool value);
    QCoro::Task<> setLanguageMode(QString mode);
    QCoro::Task<std::optional<QString>> readGitShortHash();

    // --- history
    /// Likes or unlikes the current track; a store that refuses it undoes the toggle, logs it
    /// and notifies, so the heart shows what is kept.
    QCoro::Task<> toggleCurrentTrackLike();
    QCoro::Task<> setHistorySearchQuery(QString text);
    QCoro::Task<> clearHistory();

    // --- now playing
    /// Starts the 10-second poll once; later calls only log.
    void startMetadataPolling();
    /// One poll of the now-playing service; failures are logged, never raised.
    QCoro::Task<> refreshMetadata(QString trigger);
    /// Artist, U+0000, title, as reported.
    static QString coverTrackKey(const NowPlaying& record);
    static void logMetadata(const NowPlaying& record);

    // --- playback
    QCoro::Task<> play();
    QCoro::Task<> pause();
    QCoro::Task<> togglePlayback();

    // --- volume, quality, rewind
    QCoro::Task<> setVolume(double volume);
    QCoro::Task<> toggleMute();
    QCoro::Task<> setQuality(StreamQuality quality);
    QCoro::Task<> cycleRewindDelay();
    QCoro::Task<> setRewindDelaySeconds(double seconds, bool followsBuffer);
    /// The delay in bytes of `endpoint`'s nominal bit rate, halves rounded away from zero.
    qint64 rewindOffsetBytesFor(const RadioEndpoint& endpoint) const;

    /// Stops timers and subscriptions, starts the release of the source, the history store and
    /// the player without waiting, and emits nothing afterwards. Safe to call twice.
    void dispose();

Q_SIGNALS:
    void changed();
    /// init() has run to its end; without a preferences store or a history it still does.
    void initialized();

private:
    QCoro::Task<> init();
    QCoro::Task<> loadHistoryStore();
    QCoro::Task<> refreshHistoryList();
    NowPlayingHistoryEntry historyEntryFromRecord(const SongHistoryRecord& record) const;
    QCoro::Task<> updateHistory(NowPlaying record, std::optional<QUrl> cover, QString trackKey);
    void restoreSettings();

    /// One connection attempt, then the failover loop when it failed.
    QCoro::Task<> connectTo(RadioEndpoint endpoint, bool reconnect);
    /// One connection attempt: the text of its failure, or none when it played or was
    /// superseded by a newer attempt or a pause.
    QCoro::Task<std::optional<QString>> connectOnce(RadioEndpoint endpoint, bool reconnect);
    /// Stops the player; the idle event that stop emits is the model's own, not a drop.
    QCoro::Task<> stopPlayer();
    void abandonWaitingFailover();
    QCoro::Task<> failoverAfterError(QString error);
    void handlePlayerState(PlayerState state);
    void onPlaybackError(const QString& message);
    QCoro::Task<> disposeAudioSource();
    void startStablePlaybackTimer();
    void cancelPlaybackTimers();
    void updateRewindBufferSeconds();
    void applyPlayerVolume();

    /// Runs `write` on the preferences store, or nothing while there is none.
    void persist(const std::function<void(Preferences&)>& write);
    void notify();

    Parts parts_;
    Clock& clock_;
    std::unique_ptr<AudioPlayer> audioPlayer_;
    std::unique_ptr<RadioMetadataClient> metadataClient_;
    std::unique_ptr<SongHistoryStore> historyStore_;
    std::unique_ptr<TimeShiftAudioSource> timeShiftSource_;
    std::unique_ptr<Preferences> preferences_;
    /// Shared with the stable-playback timer, which resets the policy it was started under.
    std::shared_ptr<FailoverPolicy> failoverPolicy_;
    std::unique_ptr<ClockTimer> stablePlaybackTimer_;
    std::unique_ptr<ClockTimer> bufferTickTimer_;
    std::optional<QDateTime> playbackStartedAt_;
    QMetaObject::Connection playerStateSubscription_;
    QMetaObject::Connection playbackEventSubscription_;
    qint64 connectGeneration_ = 0;
    bool failoverInProgress_ = false;
    /// The failover waiting for its delay (0: none); a pause or a listener's play abandons it.
    qint64 waitingFailover_ = 0;
    qint64 failoverCount_ = 0;
    /// Stops of the player by the model itself that are under way.
    int ownStops_ = 0;

    PlaybackStatus status_ = PlaybackStatus::idle;
    StreamQuality quality_ = StreamQuality::normal;
    RadioEndpoint currentEndpoint_;
    bool muted_ = false;
    double volume_ = 0.7;
    double rewindDelaySeconds_ = 0;
    double rewindBufferSeconds_ = 0;
    bool rewindFollowsBuffer_ = true;

    bool autoPlayOnLaunch_ = false;
    bool showVinyl_ = true;
    QString languageMode_ = QStringLiteral("system");
    std::optional<QString> versionLabel_;

    NowPlaying nowPlaying_;
    std::optional<QUrl> coverArtUrl_;
    std::optional<QString> currentTrackKey_;
    std::optional<QString> coverResolvedTrackKey_;
    /// Lookups started for coverLookupTrackKey_, counted when each starts: a lookup slower
    /// than the poll period must not let the next poll start one more.
    qint64 coverLookupAttempts_ = 0;
    std::optional<QString> coverLookupTrackKey_;
    /// Tracks whose lookup is under way: a refresh meanwhile shows its record without
    /// starting a second lookup, and a cover found late is kept (refreshMetadata).
    QSet<QString> coverLookupsRunning_;
    bool metadataPollingActive_ = false;
    std::unique_ptr<ClockTimer> metadataTimer_;
    qint64 metadataTicks_ = 0;
    QDateTime metadataTimerStartedAt_;
    /// Refreshes overlap; an older one that finishes last must not undo a newer one's record.
    qint64 metadataRefreshCount_ = 0;
    qint64 fetchedMetadataRefresh_ = 0;
    qint64 appliedMetadataRefresh_ = 0;
    QSet<QString> likedTrackKeys_;
    QList<NowPlayingHistoryEntry> historyEntries_;
    QString historySearchQuery_;
    HistoryQueryMode historyQueryMode_ = HistoryQueryMode::recent;
    std::optional<qsizetype> historyTargetIndex_;
    bool isHistoryLoading_ = false;
    qint64 historyRefreshGeneration_ = 0;
    std::optional<qint64> lastHistoryEntryId_;
    std::optional<QString> lastHistoryTrackKey_;
    /// One history update at a time, so that two refreshes seeing a new track record one play.
    // Shared: an update in flight holds the lock past the model's end (its store outlives it).
    std::shared_ptr<AsyncMutex> historyUpdateLock_ = std::make_shared<AsyncMutex>();
    /// One like toggle at a time (shared for the same reason).
    std::shared_ptr<AsyncMutex> likeLock_ = std::make_shared<AsyncMutex>();

    bool initialized_ = false;
    bool disposed_ = false;
};
