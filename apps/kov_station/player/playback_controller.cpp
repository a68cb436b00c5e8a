#include "player/playback_controller.h"

#include <QPointer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "async/start_detached.h"
#include "audio/time_shift_audio_source.h"
#include "diagnostics/error_report.h"
#include "diagnostics/startup_timeline.h"
#include "player/listener_settings.h"
#include "player/network_reachability.h"
#include "player/system_sleep.h"

namespace {

constexpr double rewindStepSeconds = 15;
constexpr double rewindWindowSeconds = 60;
constexpr std::chrono::seconds stablePlaybackPeriod{60};
constexpr std::chrono::seconds bufferTickPeriod{1};
constexpr std::chrono::seconds pauseTickPeriod{1};

std::chrono::seconds backOffFor(qint64 consecutiveFailures) {
    switch (consecutiveFailures) {
        case 0:
        case 1:
            return std::chrono::seconds(1);
        case 2:
            return std::chrono::seconds(2);
        case 3:
            return std::chrono::seconds(5);
        default:
            return std::chrono::seconds(10);
    }
}

QString errorText(std::exception_ptr error) {
    return ErrorReport::fromException(error).text();
}

}  // namespace

PlaybackController::PlaybackController(const StationConfig& config, Clock& clock,
                                       std::unique_ptr<AudioPlayer> player,
                                       ListenerSettings& settings, QObject* parent)
    : QObject(parent),
      config_(config),
      clock_(clock),
      settings_(settings),
      audioPlayer_(std::move(player)),
      failoverPolicy_(std::make_shared<FailoverPolicy>(
          endpointOrder(std::nullopt, StreamQuality::normal, radioKovEndpoints(config_)))),
      currentEndpoint_(radioKovEndpoints(config_).first()) {}

PlaybackController::~PlaybackController() {
    dispose();
}

void PlaybackController::start() {
    quality_ =
        settings_.read(SettingsKeys::highQuality) ? StreamQuality::high : StreamQuality::normal;
    volume_ = std::clamp(settings_.read(SettingsKeys::volume), 0.0, 1.0);
    muted_ = settings_.read(SettingsKeys::muted);
    rewindDelaySeconds_ =
        std::clamp(settings_.read(SettingsKeys::rewindDelaySeconds), 0.0, rewindWindowSeconds);
    rewindFollowsBuffer_ = settings_.read(SettingsKeys::rewindFollowsBuffer);
    failoverPolicy_ = std::make_shared<FailoverPolicy>(endpointOrder(
        settings_.readString(SettingsKeys::lastEndpointId), quality_, radioKovEndpoints(config_)));
    currentEndpoint_ = failoverPolicy_->current();
    applyPlayerVolume();
    playerStateSubscription_ = connect(audioPlayer_.get(), &AudioPlayer::stateChanged, this,
                                       &PlaybackController::handlePlayerState);
    playbackEventSubscription_ = connect(audioPlayer_.get(), &AudioPlayer::playbackError, this,
                                         &PlaybackController::onPlaybackError);
    connect(&settings_, &ListenerSettings::pauseKeepsLastMinuteChanged, this, [this](bool on) {
        if (!on && status_ == PlaybackStatus::paused) {
            startDetached(dropKeptMinute(
                "[player] pause keeps the last minute turned off; paused download stopped "
                "endpoint=" +
                currentEndpoint_.id()));
        }
    });
    Q_EMIT qualityChanged(quality_);
    Q_EMIT volumeChanged(volume_);
    Q_EMIT mutedChanged(muted_);
    Q_EMIT rewindChanged();
    Q_EMIT endpointChanged(currentEndpoint_);
}

// ---------------------------------------------------------------- playback

QCoro::Task<> PlaybackController::play() {
    if (status_ == PlaybackStatus::paused) {
        co_await resumeFromPause();
        co_return;
    }
    co_await connectTo(currentEndpoint_, false);
}

QCoro::Task<> PlaybackController::pause() {
    QPointer<PlaybackController> self(this);
    if (status_ == PlaybackStatus::paused) {
        co_return;  // the kept minute stays kept
    }
    if (settings_.pauseKeepsLastMinute() && canKeepTheMinute()) {
        co_await pauseKeepingTheMinute();
        co_return;
    }
    cancelPlaybackTimers();
    // The listener's stop ends whatever attempt or failover is under way: none of them may
    // reconnect afterwards, and the idle event of this stop is no dropped stream.
    ++connectGeneration_;
    connectingBehindHeldAudio_ = 0;
    abandonWaitingFailover();
    co_await stopPlayer();
    if (!self || disposed_) {
        co_return;
    }
    co_await disposeAudioSource();
    if (!self || disposed_) {
        co_return;
    }
    resetRewind();
    setStatus(PlaybackStatus::idle);
}

QCoro::Task<> PlaybackController::togglePlayback() {
    if (wantsSound(status_)) {
        co_await pause();
    } else {
        co_await play();
    }
}

// ---------------------------------------------------------------- a pause that keeps the minute

bool PlaybackController::canKeepTheMinute() const {
    const TimeShiftAudioSource* source = timeShiftSource_.get();
    // While a download that ended still plays out, or a failover is under way, there is no
    // download to keep.
    return (status_ == PlaybackStatus::playing || status_ == PlaybackStatus::buffering) &&
           source != nullptr && !source->isDisposed() && !source->isUpstreamDone() &&
           !source->hasError() && !failoverInProgress_ && !behindHeldAudioUnderWay();
}

double PlaybackController::secondsBehindNewestByte() const {
    if (!rewindFollowsBuffer_) {
        return rewindDelaySeconds_;
    }
    // At the live edge the sound is behind the newest byte by what arrived since the read
    // began (a connect burst among it) minus what has played since.
    const TimeShiftAudioSource* source = timeShiftSource_.get();
    const double bytesPerSecond = double(currentEndpoint_.bitrateKbps()) * 1000 / 8.0;
    if (source == nullptr || !source->baseOffset() || !playbackStartedAt_ || bytesPerSecond <= 0) {
        return 0;
    }
    const double received = double(source->totalBytes() - *source->baseOffset()) / bytesPerSecond;
    const double played = double(playbackStartedAt_->msecsTo(clock_.now())) / 1000.0;
    return std::clamp(received - played, 0.0, rewindWindowSeconds);
}

QCoro::Task<> PlaybackController::pauseKeepingTheMinute() {
    QPointer<PlaybackController> self(this);
    const double behind = secondsBehindNewestByte();
    // Like any pause it ends the attempts under way, and the idle event of its stop is no
    // dropped stream. The buffer estimate runs on: the download goes on filling the buffer.
    stablePlaybackTimer_.reset();
    const qint64 generation = ++connectGeneration_;
    connectingBehindHeldAudio_ = 0;
    abandonWaitingFailover();
    co_await stopPlayer();
    if (!self || disposed_ || connectGeneration_ != generation) {
        co_return;  // a play came meanwhile and owns the source now
    }
    qInfo().noquote() << QStringLiteral(
                             "[player] paused keeping the download endpoint=%1 delay=%2s")
                             .arg(currentEndpoint_.id())
                             .arg(behind, 0, 'f', 1);
    pausedAt_ = clock_.now();
    pausedFromDelaySeconds_ = behind;
    if (!pauseTickTimer_) {
        pauseTickTimer_ = clock_.createTimer();
        connect(pauseTickTimer_.get(), &ClockTimer::timeout, this,
                &PlaybackController::updatePausedDelay);
    }
    pauseTickTimer_->start(pauseTickPeriod);
    if (!pauseLimitTimer_) {
        pauseLimitTimer_ = clock_.createTimer();
        pauseLimitTimer_->setSingleShot(true);
        connect(pauseLimitTimer_.get(), &ClockTimer::timeout, this, [this] {
            startDetached(dropKeptMinute(
                "[player] paused for 10 min; download stopped, the next play connects live "
                "endpoint=" +
                currentEndpoint_.id()));
        });
    }
    pauseLimitTimer_->start(pauseDownloadLimit);
    const bool rewindMoved = rewindFollowsBuffer_ || std::abs(rewindDelaySeconds_ - behind) >= 0.01;
    rewindFollowsBuffer_ = false;
    rewindDelaySeconds_ = behind;
    setStatus(PlaybackStatus::paused);
    if (rewindMoved) {
        Q_EMIT rewindChanged();
    }
}

void PlaybackController::updatePausedDelay() {
    if (disposed_ || status_ != PlaybackStatus::paused || !pausedAt_) {
        return;
    }
    updateRewindBufferSeconds();
    // The paused moment falls behind live as time passes, until it is the oldest byte held;
    // the download has held everything since that moment.
    const double elapsed = double(pausedAt_->msecsTo(clock_.now())) / 1000.0;
    const double delay = std::clamp(pausedFromDelaySeconds_ + elapsed, 0.0, rewindWindowSeconds);
    if (delay >= rewindWindowSeconds && pauseTickTimer_) {
        pauseTickTimer_->stop();  // nothing moves until a dial press or the resume
    }
    if (std::abs(delay - rewindDelaySeconds_) < 0.01) {
        return;
    }
    rewindDelaySeconds_ = delay;
    Q_EMIT rewindChanged();
}

void PlaybackController::cancelPauseTimers() {
    if (pauseTickTimer_) {
        pauseTickTimer_->stop();
    }
    if (pauseLimitTimer_) {
        pauseLimitTimer_->stop();
    }
    pausedAt_.reset();
}

QCoro::Task<> PlaybackController::resumeFromPause() {
    QPointer<PlaybackController> self(this);
    updatePausedDelay();
    cancelPauseTimers();
    TimeShiftAudioSource* source = timeShiftSource_.get();
    if (source == nullptr || source->isDisposed() || source->isUpstreamDone() ||
        source->hasError()) {
        // The end of the download releases the source at once; this is only a safety net.
        qInfo().noquote() << "[player] the paused download is gone; connecting live endpoint=" +
                                 currentEndpoint_.id();
        setStatus(PlaybackStatus::idle);
        co_await connectTo(currentEndpoint_, false);
        co_return;
    }
    const qint64 generation = ++connectGeneration_;
    const RadioEndpoint endpoint = currentEndpoint_;
    qInfo().noquote() << QStringLiteral("[player] resume generation=%1 endpoint=%2 delay=%3s")
                             .arg(generation)
                             .arg(endpoint.id())
                             .arg(rewindDelaySeconds_, 0, 'f', 1);
    // The dial keeps saying how far behind live the sound is, as after a press.
    settings_.write(SettingsKeys::rewindFollowsBuffer, false);
    settings_.write(SettingsKeys::rewindDelaySeconds, rewindDelaySeconds_);
    setStatus(PlaybackStatus::buffering);
    QString failure;
    try {
        co_await source->setRewindOffsetBytes(rewindOffsetBytesFor(endpoint));
        if (!self || disposed_ || connectGeneration_ != generation) {
            co_return;
        }
        // A failed load goes idle before it throws: that is this load's failure, handled
        // below with its own text, not a stream that dropped.
        resumeLoading_ = generation;
        co_await audioPlayer_->setAudioSource(source);
        if (!self || disposed_) {
            co_return;
        }
        if (resumeLoading_ == generation) {
            resumeLoading_ = 0;
        }
        qInfo().noquote() << "[player] setAudioSource ok endpoint=" + endpoint.id();
        if (connectGeneration_ != generation) {
            co_return;
        }
        co_await requestPlay(endpoint);
        co_return;
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || disposed_) {
        co_return;
    }
    if (resumeLoading_ == generation) {
        resumeLoading_ = 0;
    }
    qInfo().noquote() << "[player] resume failed endpoint=" + endpoint.id() + ": " + failure;
    if (connectGeneration_ != generation) {
        co_return;
    }
    co_await failoverAfterError(failure);
}

QCoro::Task<> PlaybackController::dropKeptMinute(QString line) {
    if (disposed_ || status_ != PlaybackStatus::paused) {
        co_return;
    }
    qInfo().noquote() << line;
    cancelPauseTimers();
    cancelPlaybackTimers();
    resetRewind();
    setStatus(PlaybackStatus::idle);
    co_await disposeAudioSource();
}

QCoro::Task<> PlaybackController::stopPlayer() {
    QPointer<PlaybackController> self(this);
    ++ownStops_;
    try {
        co_await audioPlayer_->stop();
    } catch (...) {
        if (self) {
            --ownStops_;
        }
        throw;
    }
    if (self) {
        --ownStops_;
    }
}

QCoro::Task<> PlaybackController::connectTo(RadioEndpoint endpoint, bool reconnect) {
    const std::optional<QString> failure = co_await connectOnce(std::move(endpoint), reconnect);
    if (failure) {
        co_await failoverAfterError(*failure);
    }
}

QCoro::Task<std::optional<QString>> PlaybackController::connectOnce(RadioEndpoint endpoint,
                                                                    bool reconnect) {
    QPointer<PlaybackController> self(this);
    const qint64 generation = beginConnection(endpoint);
    connectingBehindHeldAudio_ = 0;  // a connection that stops the player supersedes it
    if (!reconnect) {
        abandonWaitingFailover();  // the listener's own connection replaces it
    }
    cancelPlaybackTimers();
    setEndpoint(endpoint);
    resetRewind();
    setStatus(reconnect ? PlaybackStatus::reconnecting : PlaybackStatus::connecting);

    // Only the text of a failure is kept: an attempt that failed holds nothing afterwards.
    QString failure;
    try {
        co_await stopPlayer();
        // A newer attempt owns the source now: releasing it would silence that connection.
        if (!self || disposed_ || connectGeneration_ != generation) {
            co_return std::nullopt;
        }
        co_await disposeAudioSource();
        if (!self || disposed_ || connectGeneration_ != generation) {
            co_return std::nullopt;
        }
        timeShiftSource_ = std::make_unique<TimeShiftAudioSource>(endpoint.url(), clock_);
        watchUpstream(timeShiftSource_.get());
        co_await audioPlayer_->setAudioSource(timeShiftSource_.get());
        if (!self || disposed_) {
            co_return std::nullopt;
        }
        qInfo().noquote() << "[player] setAudioSource ok endpoint=" + endpoint.id();
        if (connectGeneration_ != generation) {
            co_return std::nullopt;
        }
        co_await requestPlay(endpoint);
        co_return std::nullopt;
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || disposed_) {
        co_return std::nullopt;
    }
    qInfo().noquote() << "[player] connect failed endpoint=" + endpoint.id() + ": " + failure;
    if (connectGeneration_ != generation) {
        co_return std::nullopt;  // the source slot belongs to the newer attempt now
    }
    co_await disposeAudioSource();
    if (!self || disposed_ || connectGeneration_ != generation) {
        co_return std::nullopt;
    }
    co_return failure;
}

qint64 PlaybackController::beginConnection(const RadioEndpoint& endpoint) {
    const qint64 generation = ++connectGeneration_;
    StartupTimeline::mark(QLatin1StringView("connect"));
    qInfo().noquote() << QStringLiteral("[player] connect generation=%1 endpoint=%2 url=%3")
                             .arg(generation)
                             .arg(endpoint.id(), endpoint.url().toString());
    return generation;
}

QCoro::Task<bool> PlaybackController::requestPlay(const RadioEndpoint& endpoint) {
    QPointer<PlaybackController> self(this);
    co_await audioPlayer_->play();
    if (!self || disposed_) {
        co_return false;
    }
    qInfo().noquote() << "[player] play requested endpoint=" + endpoint.id();
    Q_EMIT playRequested();
    co_return true;
}

QCoro::Task<> PlaybackController::failoverAfterError(QString error, bool fromDroppedDownload) {
    QPointer<PlaybackController> self(this);
    if (failoverInProgress_ || status_ == PlaybackStatus::idle ||
        status_ == PlaybackStatus::paused) {
        co_return;
    }
    // One attempt after another in this one frame, however long the station stays away.
    for (;;) {
        if (waitsForNetwork(error)) {
            co_return;  // every mirror would fail alike: no failure counted, no walk
        }
        qInfo().noquote() << "[player] failover after error: " + error;
        failoverInProgress_ = true;
        const qint64 token = ++failoverCount_;
        waitingFailover_ = token;
        const qint64 generation = connectGeneration_;
        const RadioEndpoint next = failoverPolicy_->markFailureAndAdvance();
        // While the audio held from a dropped download plays, the listener hears no failure
        // yet: the next endpoint connects behind it, at once after a first failure. A playback
        // error or an idle player holds nothing.
        fromDroppedDownload = fromDroppedDownload && heldAudioPlays();
        const bool held = fromDroppedDownload;
        if (!held) {
            setStatus(PlaybackStatus::reconnecting);
        }
        if (!held || failoverPolicy_->consecutiveFailures() > 1) {
            co_await clock_.sleep(backOffFor(failoverPolicy_->consecutiveFailures()));
        }
        if (!self || disposed_ || waitingFailover_ != token) {
            co_return;  // the listener paused or connected meanwhile: this failover is over
        }
        failoverInProgress_ = false;
        waitingFailover_ = 0;
        if (status_ == PlaybackStatus::idle || connectGeneration_ != generation) {
            co_return;
        }
        std::optional<QString> failure;
        if (held && heldAudioPlays()) {
            failure = co_await connectBehindHeldAudio(next);
        } else {
            failure = co_await connectOnce(next, true);
        }
        if (!self || disposed_ || !failure) {
            co_return;
        }
        // A playback error during that attempt may have started a failover of its own.
        if (failoverInProgress_ || status_ == PlaybackStatus::idle) {
            co_return;
        }
        error = *failure;
    }
}

void PlaybackController::handlePlayerState(PlayerState state) {
    if (disposed_) {
        return;
    }
    qInfo().noquote() << QStringLiteral(
                             "[player] state playing=%1 processing=%2 appStatus=PlaybackStatus.%3 "
                             "endpoint=%4")
                             .arg(state.playing ? QStringLiteral("true") : QStringLiteral("false"),
                                  processingStateName(state.processingState),
                                  playbackStatusName(status_), currentEndpoint_.id());
    const bool streaming =
        status_ == PlaybackStatus::playing || status_ == PlaybackStatus::buffering;
    switch (state.processingState) {
        case ProcessingState::buffering:
        case ProcessingState::loading:
            if (status_ == PlaybackStatus::playing) {
                setStatus(PlaybackStatus::buffering);
            }
            return;
        case ProcessingState::ready:
            if (!state.playing) {
                return;
            }
            if (!playbackStartedAt_) {
                playbackStartedAt_ = clock_.now();
            }
            if (!bufferTickTimer_) {
                bufferTickTimer_ = clock_.createTimer();
                connect(bufferTickTimer_.get(), &ClockTimer::timeout, this,
                        &PlaybackController::updateRewindBufferSeconds);
                bufferTickTimer_->start(bufferTickPeriod);
            }
            settings_.writeString(SettingsKeys::lastEndpointId, currentEndpoint_.id());
            startStablePlaybackTimer();
            setStatus(PlaybackStatus::playing);
            return;
        case ProcessingState::idle:
            // The idle of the controller's own stop (a pause, a new connection) is no dropped
            // stream.
            if (streaming && ownStops_ == 0 &&
                (resumeLoading_ == 0 || resumeLoading_ != connectGeneration_)) {
                heldAudioRanOut(QStringLiteral("stream became idle"));
            }
            return;
        case ProcessingState::completed:
            // A live stream has no end: a server that closes it has dropped the listener,
            // who would otherwise sit in silence under a "Playing" title.
            if (streaming) {
                heldAudioRanOut(QStringLiteral("stream ended"));
            }
            return;
    }
}

void PlaybackController::onPlaybackError(const QString& message) {
    if (disposed_) {
        return;
    }
    qInfo().noquote() << "[player] playback event error: " + message;
    if (behindHeldAudioUnderWay()) {
        // The failover under way already connects the next endpoint.
        setStatus(PlaybackStatus::reconnecting);
    } else if (status_ != PlaybackStatus::idle && status_ != PlaybackStatus::paused) {
        startDetached(failoverAfterError(message));
    }
}

void PlaybackController::heldAudioRanOut(const QString& error) {
    if (failoverInProgress_ || behindHeldAudioUnderWay()) {
        // The failover started at the download's end has not switched in time: now the
        // listener hears it.
        setStatus(PlaybackStatus::reconnecting);
    } else {
        startDetached(failoverAfterError(error));
    }
}

bool PlaybackController::behindHeldAudioUnderWay() const {
    return connectingBehindHeldAudio_ != 0 && connectingBehindHeldAudio_ == connectGeneration_;
}

bool PlaybackController::heldAudioPlays() const {
    const PlayerState state = audioPlayer_->state();
    return (status_ == PlaybackStatus::playing || status_ == PlaybackStatus::buffering) &&
           state.playing &&
           (state.processingState == ProcessingState::ready ||
            state.processingState == ProcessingState::buffering);
}

void PlaybackController::watchUpstream(TimeShiftAudioSource* source) {
    connect(source, &TimeShiftAudioSource::upstreamEnded, this,
            [this, source](const QString& reason) {
                if (source == timeShiftSource_.get()) {
                    onUpstreamEnded(reason);
                }
            });
    connect(source, &TimeShiftAudioSource::streamTitle, this,
            [this, source](const QByteArray& title) {
                // A source queued behind the held audio is not heard yet.
                if (source == timeShiftSource_.get() && !disposed_) {
                    Q_EMIT streamTitleReceived(title);
                }
            });
}

void PlaybackController::onUpstreamEnded(const QString& reason) {
    if (!disposed_ && status_ == PlaybackStatus::paused) {
        startDetached(dropKeptMinute(QStringLiteral("[player] download ended while paused "
                                                    "endpoint=%1: %2; the next play connects live")
                                         .arg(currentEndpoint_.id(), reason)));
        return;
    }
    if (disposed_ || (status_ != PlaybackStatus::playing && status_ != PlaybackStatus::buffering)) {
        return;  // a connection being set up ends or fails on its own
    }
    qInfo().noquote() << QStringLiteral("[player] download ended endpoint=%1: %2")
                             .arg(currentEndpoint_.id(), reason);
    startDetached(failoverAfterError(reason, true));
}

QCoro::Task<std::optional<QString>> PlaybackController::connectBehindHeldAudio(
    RadioEndpoint endpoint) {
    QPointer<PlaybackController> self(this);
    const qint64 generation = beginConnection(endpoint);
    qInfo().noquote() << "[player] the held audio plays on while endpoint=" + endpoint.id() +
                             " connects";
    connectingBehindHeldAudio_ = generation;
    auto source = std::make_unique<TimeShiftAudioSource>(endpoint.url(), clock_);
    QString failure;
    try {
        co_await source->open();
        if (!self || disposed_ || connectGeneration_ != generation) {
            co_await source->disposeSource();
            co_return std::nullopt;
        }
        // Read from the oldest byte it holds: what arrived while the old audio played follows
        // that audio, as a fresh connection's burst would.
        co_await source->setRewindOffsetBytes(TimeShiftAudioSource::maxRewindOffsetBytes);
        watchUpstream(source.get());
        co_await audioPlayer_->queueAudioSource(source.get());
        if (!self || disposed_) {
            co_return std::nullopt;
        }
        if (connectGeneration_ != generation) {
            co_await source->disposeSource();
            co_return std::nullopt;
        }
        // The player has switched: from here on this is the endpoint the listener hears.
        connectingBehindHeldAudio_ = 0;
        std::unique_ptr<TimeShiftAudioSource> old =
            std::exchange(timeShiftSource_, std::move(source));
        cancelPlaybackTimers();
        setEndpoint(endpoint);
        resetRewind();
        qInfo().noquote() << "[player] setAudioSource ok endpoint=" + endpoint.id();
        if (old) {
            co_await old->disposeSource();
            if (!self || disposed_ || connectGeneration_ != generation) {
                co_return std::nullopt;
            }
        }
        if (!co_await requestPlay(endpoint)) {
            co_return std::nullopt;
        }
        // The switch emits no state of its own: the ready steps run for the new endpoint here.
        handlePlayerState(audioPlayer_->state());
        co_return std::nullopt;
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || disposed_) {
        co_return std::nullopt;
    }
    if (connectingBehindHeldAudio_ == generation) {
        connectingBehindHeldAudio_ = 0;
    }
    qInfo().noquote() << "[player] connect failed endpoint=" + endpoint.id() + ": " + failure;
    co_await source->disposeSource();
    if (!self || disposed_ || connectGeneration_ != generation) {
        co_return std::nullopt;
    }
    co_return failure;
}

QCoro::Task<> PlaybackController::disposeAudioSource() {
    std::unique_ptr<TimeShiftAudioSource> source = std::move(timeShiftSource_);
    if (!source) {
        co_return;
    }
    co_await source->disposeSource();
}

void PlaybackController::abandonWaitingFailover() {
    failoverInProgress_ = false;
    waitingFailover_ = 0;
}

void PlaybackController::startStablePlaybackTimer() {
    // The policy in force now is the one to reset, even if a quality change replaces it.
    stablePlaybackTimer_ = clock_.createTimer();
    stablePlaybackTimer_->setSingleShot(true);
    connect(stablePlaybackTimer_.get(), &ClockTimer::timeout, this,
            [policy = failoverPolicy_] { policy->markStablePlayback(); });
    stablePlaybackTimer_->start(stablePlaybackPeriod);
}

void PlaybackController::cancelPlaybackTimers() {
    stablePlaybackTimer_.reset();
    bufferTickTimer_.reset();
    playbackStartedAt_.reset();
}

void PlaybackController::setStatus(PlaybackStatus status) {
    const bool changed = status != status_;
    status_ = status;
    if (changed && !disposed_) {
        Q_EMIT statusChanged(status_);
    }
}

void PlaybackController::setEndpoint(const RadioEndpoint& endpoint) {
    const bool changed = endpoint.id() != currentEndpoint_.id();
    currentEndpoint_ = endpoint;
    if (changed && !disposed_) {
        Q_EMIT endpointChanged(currentEndpoint_);
    }
}

void PlaybackController::resetRewind() {
    const bool rewindMoved = !rewindFollowsBuffer_ || rewindDelaySeconds_ != 0;
    const bool bufferEmptied = rewindBufferSeconds_ != 0;
    rewindFollowsBuffer_ = true;
    rewindDelaySeconds_ = 0;
    rewindBufferSeconds_ = 0;
    if (disposed_) {
        return;
    }
    if (rewindMoved) {
        Q_EMIT rewindChanged();
    }
    if (bufferEmptied) {
        Q_EMIT bufferChanged(0);
    }
}

// ---------------------------------------------------------------- volume, quality, rewind

QCoro::Task<> PlaybackController::setVolume(double volume) {
    const double clamped = std::clamp(std::isnan(volume) ? 0.0 : volume, 0.0, 1.0);
    const bool changed = clamped != volume_;
    volume_ = clamped;
    settings_.write(SettingsKeys::volume, volume_);
    if (!muted_) {
        applyPlayerVolume();
    }
    if (changed) {
        Q_EMIT volumeChanged(volume_);
    }
    co_return;
}

QCoro::Task<> PlaybackController::toggleMute() {
    muted_ = !muted_;
    settings_.write(SettingsKeys::muted, muted_);
    applyPlayerVolume();
    Q_EMIT mutedChanged(muted_);
    co_return;
}

void PlaybackController::applyPlayerVolume() {
    audioPlayer_->setVolume(muted_ ? 0.0 : volume_ * fadeLevel_);
}

void PlaybackController::setFadeLevel(double level) {
    const double clamped = std::clamp(std::isnan(level) ? 1.0 : level, 0.0, 1.0);
    if (clamped == fadeLevel_ || disposed_) {
        return;
    }
    fadeLevel_ = clamped;
    applyPlayerVolume();
}

QCoro::Task<> PlaybackController::setQuality(StreamQuality quality) {
    QPointer<PlaybackController> self(this);
    if (quality == quality_) {
        co_return;
    }
    const QString previousEndpoint = currentEndpoint_.id();
    quality_ = quality;
    settings_.write(SettingsKeys::highQuality, quality == StreamQuality::high);
    failoverPolicy_ = std::make_shared<FailoverPolicy>(
        endpointOrder(std::nullopt, quality_, radioKovEndpoints(config_)));
    Q_EMIT qualityChanged(quality_);
    setEndpoint(failoverPolicy_->current());
    if (status_ == PlaybackStatus::paused) {
        // The kept minute is of the other tier: the next play connects the new one live.
        co_await dropKeptMinute(
            "[player] quality changed while paused; paused download stopped endpoint=" +
            previousEndpoint);
        co_return;
    }
    if (status_ != PlaybackStatus::idle) {
        co_await connectTo(currentEndpoint_, false);
    }
}

QCoro::Task<> PlaybackController::cycleRewindDelay() {
    const auto stepBack = [](double seconds) {
        return std::clamp(seconds - rewindStepSeconds, 0.0, rewindWindowSeconds);
    };
    if (rewindFollowsBuffer_) {
        // Nothing held yet: nothing to step back into.
        if (rewindBufferSeconds_ > 0.5) {
            co_await setRewindDelaySeconds(stepBack(rewindBufferSeconds_), false);
        }
    } else if (rewindDelaySeconds_ > 0.5) {
        co_await setRewindDelaySeconds(stepBack(rewindDelaySeconds_), false);
    } else {
        co_await setRewindDelaySeconds(0, true);
    }
}

QCoro::Task<> PlaybackController::setRewindDelaySeconds(double seconds, bool followsBuffer) {
    QPointer<PlaybackController> self(this);
    const double clamped =
        std::clamp(std::isnan(seconds) ? 0.0 : seconds, 0.0, rewindWindowSeconds);
    if (status_ == PlaybackStatus::paused) {
        // A press moves the paused moment (no nearer than live, no further than what is held);
        // it falls behind live from there, and play reads from it.
        const double moved = followsBuffer ? 0.0 : std::min(clamped, rewindBufferSeconds_);
        pausedAt_ = clock_.now();
        pausedFromDelaySeconds_ = moved;
        if (pauseTickTimer_ && !pauseTickTimer_->isActive()) {
            pauseTickTimer_->start(pauseTickPeriod);
        }
        settings_.write(SettingsKeys::rewindFollowsBuffer, false);
        settings_.write(SettingsKeys::rewindDelaySeconds, moved);
        qInfo().noquote()
            << QStringLiteral("[player] paused delay moved to %1s").arg(moved, 0, 'f', 1);
        if (std::abs(moved - rewindDelaySeconds_) >= 0.01) {
            rewindDelaySeconds_ = moved;
            Q_EMIT rewindChanged();
        }
        co_return;
    }
    // Leaving the live edge for a delay is a move even to 0: the live edge plays from where
    // the connection began (a connect burst puts that seconds behind), a delay counts from
    // the newest byte.
    const bool leavesLiveEdge = rewindFollowsBuffer_ && !followsBuffer;
    const bool followChanged = rewindFollowsBuffer_ != followsBuffer;
    rewindFollowsBuffer_ = followsBuffer;
    settings_.write(SettingsKeys::rewindFollowsBuffer, followsBuffer);
    if (std::abs(clamped - rewindDelaySeconds_) < 0.01 && !leavesLiveEdge) {
        if (followChanged) {
            Q_EMIT rewindChanged();
        }
        co_return;
    }
    const bool wasPlaying =
        status_ == PlaybackStatus::playing || status_ == PlaybackStatus::buffering;
    rewindDelaySeconds_ = clamped;
    settings_.write(SettingsKeys::rewindDelaySeconds, clamped);
    if (TimeShiftAudioSource* source = timeShiftSource_.get()) {
        co_await source->setRewindOffsetBytes(rewindOffsetBytesFor(currentEndpoint_));
        if (!self || disposed_) {
            co_return;
        }
        co_await audioPlayer_->setAudioSource(source);
        if (!self || disposed_) {
            co_return;
        }
        if (wasPlaying) {
            co_await audioPlayer_->play();
            if (!self || disposed_) {
                co_return;
            }
        }
    }
    Q_EMIT rewindChanged();
}

qint64 PlaybackController::rewindOffsetBytesFor(const RadioEndpoint& endpoint) const {
    const double bytesPerSecond = double(endpoint.bitrateKbps()) * 1000 / 8.0;
    return std::llround(bytesPerSecond * rewindDelaySeconds_);
}

void PlaybackController::updateRewindBufferSeconds() {
    if (!playbackStartedAt_ || disposed_) {
        return;
    }
    const double elapsed = double(playbackStartedAt_->msecsTo(clock_.now())) / 1000.0;
    // Past the window the estimate stays at its end: a tick that changes nothing tells nobody.
    const double estimate = std::clamp(elapsed, 0.0, rewindWindowSeconds);
    if (estimate >= rewindWindowSeconds && bufferTickTimer_) {
        // Full: nothing changes until the next connection or pause, which start it afresh; a
        // tick a second for the rest of the listening would only wake the program.
        bufferTickTimer_->stop();
    }
    if (std::abs(rewindBufferSeconds_ - estimate) < 0.25) {
        return;
    }
    rewindBufferSeconds_ = estimate;
    Q_EMIT bufferChanged(rewindBufferSeconds_);
}

// ---------------------------------------------------------------- lifecycle

void PlaybackController::dispose() {
    if (disposed_) {
        return;
    }
    disposed_ = true;
    blockSignals(true);
    stablePlaybackTimer_.reset();
    bufferTickTimer_.reset();
    pauseTickTimer_.reset();
    pauseLimitTimer_.reset();
    disconnect(playerStateSubscription_);
    disconnect(playbackEventSubscription_);
    // The player first: its threads read the source until they are joined.
    audioPlayer_->dispose();
    // Released without waiting: the task keeps the source alive until its work is done.
    if (timeShiftSource_) {
        auto release = [](std::unique_ptr<TimeShiftAudioSource> source) -> QCoro::Task<> {
            co_await source->disposeSource();
        };
        startExitWork(release(std::move(timeShiftSource_)));
    }
}

// ---------------------------------------------------------------- sleep and network

void PlaybackController::watchSystem(SystemSleep* sleep, NetworkReachability* network) {
    if (sleep != nullptr) {
        connect(sleep, &SystemSleep::aboutToSleep, this, &PlaybackController::onAboutToSleep);
        connect(sleep, &SystemSleep::wokeUp, this, &PlaybackController::onWokeUp);
    }
    network_ = network;
    if (network != nullptr) {
        connect(network, &NetworkReachability::onlineChanged, this,
                &PlaybackController::onNetworkChanged);
    }
}

void PlaybackController::onAboutToSleep() {
    if (disposed_) {
        return;
    }
    if (status_ == PlaybackStatus::idle) {
        heldForSleep_.reset();
        qInfo().noquote() << "[player] system going to sleep; nothing plays";
        return;
    }
    if (status_ == PlaybackStatus::paused) {
        // The download would not outlive the sleep; the listener's play after the wake
        // connects live, and nothing plays by itself.
        heldForSleep_.reset();
        startDetached(
            dropKeptMinute("[player] system going to sleep; paused download stopped endpoint=" +
                           currentEndpoint_.id()));
        return;
    }
    qInfo().noquote() << "[player] system going to sleep; stopping endpoint=" +
                             currentEndpoint_.id();
    // The listener still wants sound: the title shows the reconnection the wake will make.
    startDetached(holdConnection(status_ == PlaybackStatus::waitingForNetwork
                                     ? PlaybackStatus::waitingForNetwork
                                     : PlaybackStatus::reconnecting));
    heldForSleep_ = connectGeneration_;
}

void PlaybackController::onWokeUp() {
    if (disposed_) {
        return;
    }
    const std::optional<qint64> held = std::exchange(heldForSleep_, std::nullopt);
    // A pause or a connection of the listener's since the sleep replaced the held one.
    if (!held || *held != connectGeneration_ || status_ == PlaybackStatus::idle) {
        qInfo().noquote() << "[player] system woke up; nothing to resume";
        return;
    }
    if (network_ != nullptr && !network_->online()) {
        qInfo().noquote() << "[player] system woke up; waiting for network endpoint=" +
                                 currentEndpoint_.id();
        setStatus(PlaybackStatus::waitingForNetwork);
        return;
    }
    qInfo().noquote() << "[player] system woke up; reconnecting endpoint=" + currentEndpoint_.id();
    startDetached(connectTo(currentEndpoint_, true));
}

void PlaybackController::onNetworkChanged(bool online) {
    if (disposed_) {
        return;
    }
    // Going offline changes nothing by itself: a live stream may ride out a short loss, and
    // the failure that follows a longer one waits for the network.
    if (!online || status_ != PlaybackStatus::waitingForNetwork) {
        qInfo().noquote() << (online ? QStringLiteral("[player] network reachable")
                                     : QStringLiteral("[player] network unreachable"));
        return;
    }
    qInfo().noquote() << "[player] network reachable; reconnecting endpoint=" +
                             currentEndpoint_.id();
    startDetached(connectTo(currentEndpoint_, true));
}

bool PlaybackController::waitsForNetwork(const QString& error) {
    if (network_ == nullptr || network_->online()) {
        return false;
    }
    qInfo().noquote() << "[player] network unreachable; waiting for network after error: " + error;
    startDetached(holdConnection(PlaybackStatus::waitingForNetwork));
    return true;
}

QCoro::Task<> PlaybackController::holdConnection(PlaybackStatus shown) {
    QPointer<PlaybackController> self(this);
    const qint64 generation = ++connectGeneration_;
    abandonWaitingFailover();
    cancelPlaybackTimers();
    resetRewind();
    setStatus(shown);
    co_await stopPlayer();
    // A newer connection owns the source now.
    if (!self || disposed_ || connectGeneration_ != generation) {
        co_return;
    }
    co_await disposeAudioSource();
}
