/*
 * Builds the parts behind the player, wires their signals together and takes them through start-up
 * and shutdown. Construction creates the parts from one Parts value and starts init(), which loads
 * the settings, starts playback, opens the history and then begins polling and perhaps auto play.
 * Stream titles flow from playback to the tracker, while a change of rewind, buffer or status
 * makes the heard track be worked out again. The parts are given references to one another, so
 * both the order of creation and the order in dispose() matter.
 */
#include "player/player_model.h"

#include <QDir>
#include <QPointer>
#include <cmath>

#include "async/start_detached.h"
#include "audio/ffmpeg_audio_player.h"
#include "diagnostics/error_report.h"
#include "diagnostics/startup_timeline.h"
#include "player/system_network_reachability.h"
#include "player/version_text.h"

// The clock and the preferences opener keep the defaults set in Parts; createSystemSleep stays
// empty, so playback gets a null sleep watcher unless the caller fills it in.
PlayerModel::Parts PlayerModel::defaultParts(const StationConfig& config) {
    Parts parts;
    parts.config = config;
    parts.createPlayer = [] { return std::make_unique<FfmpegAudioPlayer>(); };
    parts.buildVersion = VersionText::buildVersion();
    parts.buildRevision = VersionText::buildRevision();
    parts.createNetworkReachability = [] { return std::make_unique<SystemNetworkReachability>(); };
    return parts;
}

// Members are initialised in the order the header declares them: parts_ has to come first because
// the parameter is moved into it, and history_ and settings_ have to exist before what uses them.
PlayerModel::PlayerModel(Parts parts, QObject* parent)
    : QObject(parent),
      parts_(std::move(parts)),
      clock_(*parts_.clock),
      systemSleep_(parts_.createSystemSleep ? parts_.createSystemSleep() : nullptr),
      networkReachability_(parts_.createNetworkReachability ? parts_.createNetworkReachability()
                                                            : nullptr),
      settings_(std::make_unique<ListenerSettings>(parts_.openPreferences)),
      history_(std::make_unique<HistoryFeed>(clock_, parts_.historyDirectory)),
      playback_(std::make_unique<PlaybackController>(
          parts_.config, clock_,
          parts_.createPlayer ? parts_.createPlayer() : std::make_unique<FfmpegAudioPlayer>(),
          *settings_)) {
    // The lambdas read playback_ and settings_ at the time of each call, so the tracker sees the
    // endpoint and the setting as they are then, not as they were at construction.
    tracker_ = std::make_unique<NowPlayingTracker>(
        parts_.config, clock_, *history_, [this] { return playback_->currentEndpoint().id(); },
        [this] { return settings_->autoPlayOnLaunch(); });
    audible_ = std::make_unique<AudibleNowPlaying>(
        clock_, *tracker_, [this] { return secondsBehindLive(); },
        [this] { return playback_->rewindBufferSeconds(); });
    sleepTimer_ = std::make_unique<SleepTimer>(clock_, *playback_);
    playback_->watchSystem(systemSleep_.get(), networkReachability_.get());
    connect(playback_.get(), &PlaybackController::rewindChanged, audible_.get(),
            &AudibleNowPlaying::update);
    connect(playback_.get(), &PlaybackController::bufferChanged, audible_.get(),
            &AudibleNowPlaying::update);
    connect(playback_.get(), &PlaybackController::statusChanged, audible_.get(),
            &AudibleNowPlaying::update);
    connect(playback_.get(), &PlaybackController::streamTitleReceived, tracker_.get(),
            &NowPlayingTracker::streamTitleReceived);
    // Polling starts with the first connection that plays, if start-up has not started it.
    connect(playback_.get(), &PlaybackController::playRequested, tracker_.get(),
            &NowPlayingTracker::startPolling);
    connect(audible_.get(), &AudibleNowPlaying::nowPlayingChanged, this,
            &PlayerModel::currentTrackLikedChanged);
    connect(history_.get(), &HistoryFeed::likesChanged, this,
            &PlayerModel::currentTrackLikedChanged);
    // Has to stay last: a QCoro task runs at once up to its first real wait, so init() already
    // uses the parts and the connections made above.
    startDetached(init());
}

PlayerModel::~PlayerModel() {
    dispose();
}

QCoro::Task<> PlayerModel::init() {
    QPointer<PlayerModel> self(this);
    // Everything a control touches is settled before the first wait: the transport, the tray
    // and the media key work from the first event, while the history may take seconds to open.
    settings_->load();
    playback_->start();

    // A history that cannot be opened must not cost the listener playback, polling and
    // settings: log it and go on without it.
    std::exception_ptr historyFailure;
    try {
        co_await history_->load();
    } catch (...) {
        // Kept for later instead of logged here, so that a model disposed during the wait ends
        // without a report.
        historyFailure = std::current_exception();
    }
    StartupTimeline::mark(QLatin1StringView("history loaded"));
    // The wait may have outlived the model; self is tested first because disposed_ is itself a
    // member.
    if (!self || disposed_) {
        co_return;
    }
    if (historyFailure) {
        ErrorReport::fromException(historyFailure)
            .log(QStringLiteral("[history] loading the history failed: "));
    }

    versionLabel_ = co_await readGitShortHash();
    if (!self || disposed_) {
        co_return;
    }
    StartupTimeline::mark(QLatin1StringView("version text"));
    Q_EMIT versionLabelChanged();
    startDetached(tracker_->refresh(QStringLiteral("init")));
    tracker_->startPolling();

    // A listener who pressed play during start-up has been answered already.
    if (settings_->autoPlayOnLaunch() && playback_->connectGeneration() == 0) {
        qInfo().noquote() << "[player] auto play on launch enabled; starting playback";
        startDetached(playback_->play());
    }
    // Set before the signal, so a slot that asks isInitialized() gets true.
    initialized_ = true;
    Q_EMIT initialized();
}

QCoro::Task<std::optional<QString>> PlayerModel::readGitShortHash() {
    const QString start =
        parts_.checkoutSearchStart.isEmpty() ? QDir::currentPath() : parts_.checkoutSearchStart;
    try {
        // Awaited inside the try, so a failure of the lookup itself also ends as no label and
        // init() can go on.
        co_return co_await VersionText::read(parts_.buildVersion, parts_.buildRevision, start);
    } catch (...) {
        co_return std::nullopt;
    }
}

// With a delay of 30 that does not follow the buffer, this gives 30 while playing or paused, but 0
// when idle; a delay that follows the buffer counts as live.
double PlayerModel::secondsBehindLive() const {
    // A delay kept from an earlier run says nothing while no sound comes.
    if (playback_->status() == PlaybackStatus::idle || playback_->rewindFollowsBuffer()) {
        return 0.0;
    }
    return playback_->rewindDelaySeconds();
}

bool PlayerModel::isCurrentTrackLiked() const {
    const std::optional<QString>& key = audible_->currentTrackKey();
    return key && history_->likedTrackKeys().contains(*key);
}

QCoro::Task<> PlayerModel::toggleCurrentTrackLike() {
    // A copy, so the like goes to the track heard at the press even if another one starts during
    // the wait.
    const std::optional<QString> key = audible_->currentTrackKey();
    if (disposed_ || !key) {
        co_return;
    }
    co_await history_->toggleLike(*key);
}

QCoro::Task<> PlayerModel::playTrackFromStart() {
    const std::optional<double> back = audible_->secondsToTrackStart();
    if (disposed_ || !back) {
        co_return;
    }
    qInfo().noquote() << QStringLiteral("[player] from the start of the track heard: %1s back")
                             .arg(std::lround(*back));
    // The exact delay is passed on and only the log is rounded: 42.6 is logged as 43s. Passing
    // false pins the delay, so secondsBehindLive() reports it instead of 0.
    co_await playback_->setRewindDelaySeconds(*back, false);
}

QCoro::Task<> PlayerModel::setShowVinyl(bool value) {
    settings_->setShowVinyl(value);
    co_return;
}

QCoro::Task<> PlayerModel::setAutoPlayOnLaunch(bool value) {
    settings_->setAutoPlayOnLaunch(value);
    co_return;
}

QCoro::Task<> PlayerModel::setPauseKeepsLastMinute(bool value) {
    settings_->setPauseKeepsLastMinute(value);
    co_return;
}

QCoro::Task<> PlayerModel::setTrackNotifications(bool value) {
    settings_->setTrackNotifications(value);
    co_return;
}

QCoro::Task<> PlayerModel::setLanguageMode(LanguageMode mode) {
    settings_->setLanguageMode(mode);
    co_return;
}

void PlayerModel::dispose() {
    if (disposed_) {
        return;
    }
    // Set before the parts stop, so an init() that resumes later ends at its next check, and the
    // destructor's call after an explicit dispose() returns early.
    disposed_ = true;
    blockSignals(true);
    settings_->blockSignals(true);
    // These three were built on playback_, so they stop before it does.
    sleepTimer_->dispose();
    audible_->dispose();
    tracker_->dispose();
    // The player first: its threads read the source until they are joined.
    playback_->dispose();
    history_->dispose();
}
