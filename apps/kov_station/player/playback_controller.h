#pragma once
#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "async/clock.h"
#include "async/clock_timer.h"
#include "audio/audio_player.h"
#include "config/station_config.h"
#include "player/playback_status.h"
#include "stream/failover_policy.h"
#include "stream/radio_endpoint.h"

class ListenerSettings;
class NetworkReachability;
class SystemSleep;
class TimeShiftAudioSource;

/// Playback of the station: one connection at a time through a fresh time-shift source, the
/// failover loop with its growing back-off, the player's states turned into what the listener
/// sees, volume, quality and the step rewind. Lives on the main thread; each value has its own
/// change signal, emitted synchronously, and nothing is emitted after dispose().
///
/// With "Pause keeps the last minute" on, a pause while sound plays stops only the player:
/// status paused, the download and its minute kept, the rewind delay growing with the paused
/// time (the rewind not following the buffer), up to what is held. Play reads the source again
/// from that delay. After pauseDownloadLimit paused, or when the download ends, the sleep
/// comes or the quality changes, the source is released and the status goes idle.
class PlaybackController : public QObject {
    Q_OBJECT
public:
    /// How long a pause keeps the download going.
    static constexpr std::chrono::minutes pauseDownloadLimit{10};

    PlaybackController(const StationConfig& config, Clock& clock,
                       std::unique_ptr<AudioPlayer> player, ListenerSettings& settings,
                       QObject* parent = nullptr);
    ~PlaybackController() override;

    /// Reads the stored volume, quality, rewind and last endpoint, and listens to the player.
    void start();

    PlaybackStatus status() const { return status_; }
    StreamQuality quality() const { return quality_; }
    const RadioEndpoint& currentEndpoint() const { return currentEndpoint_; }
    bool muted() const { return muted_; }
    double volume() const { return volume_; }
    double rewindDelaySeconds() const { return rewindDelaySeconds_; }
    double rewindBufferSeconds() const { return rewindBufferSeconds_; }
    bool rewindFollowsBuffer() const { return rewindFollowsBuffer_; }

    /// Connections started so far, pauses included (each ends the attempt before it).
    qint64 connectGeneration() const { return connectGeneration_; }
    const FailoverPolicy& failoverPolicy() const { return *failoverPolicy_; }
    TimeShiftAudioSource* timeShiftSource() const { return timeShiftSource_.get(); }
    AudioPlayer& audioPlayer() const { return *audioPlayer_; }

    /// Connects the current endpoint; while paused, resumes at the paused moment instead.
    QCoro::Task<> play();
    /// Stops the sound: idle, or paused when the setting keeps the minute and sound plays.
    QCoro::Task<> pause();
    QCoro::Task<> togglePlayback();
    QCoro::Task<> setVolume(double volume);
    QCoro::Task<> toggleMute();
    /// Scales what the player plays at (1: the volume set; the sleep timer's fade goes to 0)
    /// without changing the volume setting.
    void setFadeLevel(double level);
    QCoro::Task<> setQuality(StreamQuality quality);
    QCoro::Task<> cycleRewindDelay();
    QCoro::Task<> setRewindDelaySeconds(double seconds, bool followsBuffer);
    /// The delay in bytes of `endpoint`'s nominal bit rate, halves rounded away from zero.
    qint64 rewindOffsetBytesFor(const RadioEndpoint& endpoint) const;

    /// Stops the timers, the player and (without waiting) the source; emits nothing afterwards.
    void dispose();

    /// Follows the system's sleep (the connection is dropped before it and made again after
    /// it) and the network (a failure while offline waits for it instead of walking the
    /// mirrors). Either may be null; both must outlive the controller.
    void watchSystem(SystemSleep* sleep, NetworkReachability* network);

Q_SIGNALS:
    void statusChanged(PlaybackStatus status);
    void volumeChanged(double volume);
    void mutedChanged(bool muted);
    void qualityChanged(StreamQuality quality);
    void endpointChanged(const RadioEndpoint& endpoint);
    /// The chosen delay or whether it follows the buffer.
    void rewindChanged();
    /// The estimate of how much the source holds, once a second while it grows.
    void bufferChanged(double seconds);
    /// The player was asked to play a fresh connection.
    void playRequested();
    /// The stream being heard named a title in its metadata (raw bytes).
    void streamTitleReceived(const QByteArray& title);

private:
    /// One connection attempt, then the failover loop when it failed.
    QCoro::Task<> connectTo(RadioEndpoint endpoint, bool reconnect);
    /// One connection attempt: the text of its failure, or none when it played or was
    /// superseded by a newer attempt or a pause.
    QCoro::Task<std::optional<QString>> connectOnce(RadioEndpoint endpoint, bool reconnect);
    /// The next connection generation, logged with the endpoint it connects.
    qint64 beginConnection(const RadioEndpoint& endpoint);
    /// Asks the loaded player to play; false when the controller went meanwhile.
    QCoro::Task<bool> requestPlay(const RadioEndpoint& endpoint);
    /// A failover attempt while the audio held from the dropped download still plays: opens
    /// the endpoint and queues it behind that audio, switching when it runs out.
    QCoro::Task<std::optional<QString>> connectBehindHeldAudio(RadioEndpoint endpoint);
    /// The player still has audio of the current source to play (or is playing it).
    bool heldAudioPlays() const;
    bool behindHeldAudioUnderWay() const;
    void watchUpstream(TimeShiftAudioSource* source);
    void onUpstreamEnded(const QString& reason);
    /// Stops the player; the idle event that stop emits is the controller's own, not a drop.
    QCoro::Task<> stopPlayer();
    void abandonWaitingFailover();
    /// `fromDroppedDownload`: started by the end of the download whose held audio still plays,
    /// which the next endpoint then follows.
    QCoro::Task<> failoverAfterError(QString error, bool fromDroppedDownload = false);
    void handlePlayerState(PlayerState state);
    /// The player went idle or completed while the listener expected sound.
    void heldAudioRanOut(const QString& error);
    void onPlaybackError(const QString& message);
    QCoro::Task<> disposeAudioSource();
    void startStablePlaybackTimer();
    void cancelPlaybackTimers();
    void updateRewindBufferSeconds();
    void applyPlayerVolume();
    void setStatus(PlaybackStatus status);
    void setEndpoint(const RadioEndpoint& endpoint);
    /// Back at the live edge with nothing held, as every fresh connection and a pause are.
    void resetRewind();

    /// The pause that keeps the download, the source and the buffer estimate.
    QCoro::Task<> pauseKeepingTheMinute();
    /// Plays the kept source from the paused delay; connects live when it is gone.
    QCoro::Task<> resumeFromPause();
    /// Sound plays from a download that goes on: a pause can keep it.
    bool canKeepTheMinute() const;
    /// How far behind the newest byte the sound is now, in seconds (0 when unknown).
    double secondsBehindNewestByte() const;
    /// The paused delay at clock_.now(): where it was set plus the time since, capped at what
    /// is held; rewindChanged when it moved.
    void updatePausedDelay();
    /// Ends a pause that keeps the minute: releases the source, the rewind back at the live
    /// edge, idle. `why` is logged.
    QCoro::Task<> dropKeptMinute(QString why);
    void cancelPauseTimers();

    void onAboutToSleep();
    void onWokeUp();
    void onNetworkChanged(bool online);
    /// Offline: holds the connection in waitingForNetwork and says so, in place of a failover.
    bool waitsForNetwork(const QString& error);
    /// Ends the connection without counting a failure: the attempt in flight, a waiting
    /// failover, the player and the source; `shown` is the status meanwhile.
    QCoro::Task<> holdConnection(PlaybackStatus shown);

    StationConfig config_;
    Clock& clock_;
    ListenerSettings& settings_;
    std::unique_ptr<AudioPlayer> audioPlayer_;
    std::unique_ptr<TimeShiftAudioSource> timeShiftSource_;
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
    /// Stops of the player by the controller itself that are under way.
    int ownStops_ = 0;
    /// The generation of the attempt connecting behind the held audio (0: none); under way
    /// while it is the newest connection.
    qint64 connectingBehindHeldAudio_ = 0;

    PlaybackStatus status_ = PlaybackStatus::idle;
    StreamQuality quality_ = StreamQuality::normal;
    RadioEndpoint currentEndpoint_;
    bool muted_ = false;
    double volume_ = 0.7;
    double fadeLevel_ = 1.0;
    double rewindDelaySeconds_ = 0;
    double rewindBufferSeconds_ = 0;
    bool rewindFollowsBuffer_ = true;
    bool disposed_ = false;

    /// While paused keeping the minute: when the paused delay was last set, and to what.
    std::optional<QDateTime> pausedAt_;
    double pausedFromDelaySeconds_ = 0;
    /// The generation of the resume whose load is under way (0: none).
    qint64 resumeLoading_ = 0;
    std::unique_ptr<ClockTimer> pauseTickTimer_;
    std::unique_ptr<ClockTimer> pauseLimitTimer_;

    NetworkReachability* network_ = nullptr;
    /// The connection the system's sleep held (its generation); a wake resumes only that one.
    std::optional<qint64> heldForSleep_;
};
