#include "player/player_model.h"

#include <QDir>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

#include "async/start_detached.h"
#include "audio/ffmpeg_audio_player.h"
#include "audio/time_shift_audio_source.h"
#include "diagnostics/error_report.h"
#include "history/history_jump_query.h"
#include "history/history_play.h"
#include "history/history_query_target.h"
#include "history/song_history_store.h"
#include "history/track_key.h"
#include "metadata/radio_metadata_client.h"
#include "metadata/request_spacing.h"
#include "player/version_text.h"
#include "text/remote_text.h"

namespace {

constexpr double rewindStepSeconds = 15;
constexpr double rewindWindowSeconds = 60;
constexpr std::chrono::seconds stablePlaybackPeriod{60};
constexpr std::chrono::seconds bufferTickPeriod{1};

const QString keyHighQuality = QStringLiteral("highQuality");
const QString keyVolume = QStringLiteral("volume");
const QString keyMuted = QStringLiteral("muted");
const QString keyRewindDelaySeconds = QStringLiteral("rewindDelaySeconds");
const QString keyRewindFollowsBuffer = QStringLiteral("rewindFollowsBuffer");
const QString keyAutoPlayOnLaunch = QStringLiteral("autoPlayOnLaunch");
const QString keyShowVinyl = QStringLiteral("showVinyl");
const QString keyLanguageMode = QStringLiteral("languageMode");
const QString keyLastEndpointId = QStringLiteral("lastEndpointId");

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

PlayerModel::Parts PlayerModel::defaultParts(const StationConfig& config) {
    Parts parts;
    parts.config = config;
    parts.createPlayer = [] { return std::make_unique<FfmpegAudioPlayer>(); };
    parts.buildVersion = VersionText::buildVersion();
    parts.buildRevision = VersionText::buildRevision();
    return parts;
}

PlayerModel::PlayerModel(Parts parts, QObject* parent)
    : QObject(parent),
      parts_(std::move(parts)),
      clock_(*parts_.clock),
      audioPlayer_(parts_.createPlayer ? parts_.createPlayer()
                                       : std::make_unique<FfmpegAudioPlayer>()),
      metadataClient_(std::make_unique<RadioMetadataClient>(parts_.config, clock_,
                                                            RequestSpacing::musicBrainz())),
      historyStore_(std::make_unique<SongHistoryStore>(parts_.historyDirectory)),
      failoverPolicy_(std::make_shared<FailoverPolicy>(
          endpointOrder(std::nullopt, StreamQuality::normal, radioKovEndpoints(parts_.config)))),
      currentEndpoint_(radioKovEndpoints(parts_.config).first()),
      nowPlaying_(QString(), QStringLiteral("Radio KOV"), QString(), QJsonObject()) {
    startDetached(init());
}

PlayerModel::~PlayerModel() {
    dispose();
}

// ---------------------------------------------------------------- start-up and settings

QCoro::Task<> PlayerModel::init() {
    QPointer<PlayerModel> self(this);
    // Everything a control touches is settled before the first wait: the transport, the tray
    // and the media key work from the first event, while the history may take seconds to open.
    try {
        preferences_ = parts_.openPreferences();
    } catch (...) {
        ErrorReport::fromException(std::current_exception())
            .log(QStringLiteral("[preferences] store unavailable; settings will not be kept: "));
    }
    restoreSettings();
    const std::optional<QString> lastEndpointId =
        preferences_ ? preferences_->readString(keyLastEndpointId) : std::nullopt;
    failoverPolicy_ = std::make_shared<FailoverPolicy>(
        endpointOrder(lastEndpointId, quality_, radioKovEndpoints(parts_.config)));
    currentEndpoint_ = failoverPolicy_->current();
    applyPlayerVolume();
    playerStateSubscription_ = connect(audioPlayer_.get(), &AudioPlayer::stateChanged, this,
                                       &PlayerModel::handlePlayerState);
    playbackEventSubscription_ = connect(audioPlayer_.get(), &AudioPlayer::playbackError, this,
                                         &PlayerModel::onPlaybackError);
    notify();

    // A history that cannot be opened must not cost the listener playback, polling and
    // settings: log it and go on without it.
    std::exception_ptr historyFailure;
    try {
        co_await loadHistoryStore();
    } catch (...) {
        historyFailure = std::current_exception();
    }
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
    startDetached(refreshMetadata(QStringLiteral("init")));
    startMetadataPolling();
    notify();

    // A listener who pressed play during start-up has been answered already.
    if (autoPlayOnLaunch_ && connectGeneration_ == 0) {
        qInfo().noquote() << "[player] auto play on launch enabled; starting playback";
        startDetached(play());
    }
    initialized_ = true;
    Q_EMIT initialized();
}

void PlayerModel::restoreSettings() {
    if (!preferences_) {
        return;
    }
    quality_ = preferences_->readBool(keyHighQuality).value_or(false) ? StreamQuality::high
                                                                      : StreamQuality::normal;
    volume_ = std::clamp(preferences_->readDouble(keyVolume).value_or(0.7), 0.0, 1.0);
    muted_ = preferences_->readBool(keyMuted).value_or(false);
    rewindDelaySeconds_ = std::clamp(preferences_->readDouble(keyRewindDelaySeconds).value_or(0),
                                     0.0, rewindWindowSeconds);
    rewindFollowsBuffer_ = preferences_->readBool(keyRewindFollowsBuffer).value_or(true);
    autoPlayOnLaunch_ = preferences_->readBool(keyAutoPlayOnLaunch).value_or(false);
    showVinyl_ = preferences_->readBool(keyShowVinyl).value_or(true);
    languageMode_ = preferences_->readString(keyLanguageMode).value_or(QStringLiteral("system"));
}

QCoro::Task<> PlayerModel::loadHistoryStore() {
    QPointer<PlayerModel> self(this);
    const QString path = co_await historyStore_->resolveDatabasePath();
    if (!self || disposed_) {
        co_return;
    }
    qInfo().noquote() << "[history] database path: " + path;
    const QSet<QString> liked = co_await historyStore_->fetchLikedTrackKeys();
    if (!self || disposed_) {
        co_return;
    }
    likedTrackKeys_ = liked;
    co_await refreshHistoryList();
}

QCoro::Task<> PlayerModel::refreshHistoryList() {
    QPointer<PlayerModel> self(this);
    // The store is closed and released by dispose(); a search typed while quitting ends here.
    if (disposed_) {
        co_return;
    }
    const qint64 generation = ++historyRefreshGeneration_;
    const QString query = trimWhiteSpace(historySearchQuery_);
    const std::optional<HistoryQueryTarget> target = parseHistoryJumpQuery(query, clock_.now());
    if (!target) {
        historyQueryMode_ = query.isEmpty() ? HistoryQueryMode::recent : HistoryQueryMode::text;
    } else {
        historyQueryMode_ = historyQueryModeFor(target->kind);
    }
    const HistoryQueryMode mode = historyQueryMode_;
    isHistoryLoading_ = true;
    historyTargetIndex_.reset();
    notify();

    QList<SongHistoryRecord> records;
    std::exception_ptr failure;
    try {
        switch (mode) {
            case HistoryQueryMode::recent:
                records = co_await historyStore_->fetchRecent(100);
                break;
            case HistoryQueryMode::text:
                records = co_await historyStore_->search(query);
                break;
            case HistoryQueryMode::time:
            case HistoryQueryMode::date:
                records = co_await historyStore_->fetchRecent(300);
                break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || disposed_ || historyRefreshGeneration_ != generation) {
        co_return;
    }
    if (failure) {
        // The list stays as it was; the spinner must not stay on for good.
        isHistoryLoading_ = false;
        notify();
        std::rethrow_exception(failure);
    }
    historyEntries_.clear();
    for (const SongHistoryRecord& record : records) {
        historyEntries_.append(historyEntryFromRecord(record));
    }
    if (target) {
        historyTargetIndex_ = findHistoryTimeTargetIndex(records, target->targetTime, target->kind);
    }
    if (mode == HistoryQueryMode::recent && !records.isEmpty()) {
        lastHistoryEntryId_ = records.first().id;
        lastHistoryTrackKey_ = records.first().trackKey;
    }
    isHistoryLoading_ = false;
    notify();
}

NowPlayingHistoryEntry PlayerModel::historyEntryFromRecord(const SongHistoryRecord& record) const {
    std::optional<QUrl> cover;
    if (record.coverArtUrl) {
        // Tolerant: plays stored before addresses were kept encoded hold spaces and letters
        // beyond ASCII as they are.
        const QUrl url(*record.coverArtUrl, QUrl::TolerantMode);
        if (url.isValid() && !url.isEmpty()) {
            cover = url;
        }
    }
    return NowPlayingHistoryEntry(
        record.id, record.trackKey, NowPlaying(record.title, record.artist, record.reportedAt, {}),
        cover, record.reportedAt, record.playedDate, record.liked, record.playedAt);
}

bool PlayerModel::isCurrentTrackLiked() const {
    return currentTrackKey_ && likedTrackKeys_.contains(*currentTrackKey_);
}

QCoro::Task<> PlayerModel::toggleCurrentTrackLike() {
    QPointer<PlayerModel> self(this);
    if (disposed_ || !currentTrackKey_ || currentTrackKey_->isEmpty()) {
        co_return;
    }
    const QString key = *currentTrackKey_;
    // One toggle at a time, each from what the store last accepted: undoing a refused one
    // then puts back exactly what the store holds. Held through its own reference, as the
    // model may be gone when the store answers.
    const std::shared_ptr<AsyncMutex> lock = likeLock_;
    auto guard = co_await lock->lock();
    if (!self || disposed_) {
        co_return;
    }
    const bool liked = !likedTrackKeys_.contains(key);
    if (liked) {
        likedTrackKeys_.insert(key);
    } else {
        likedTrackKeys_.remove(key);
    }
    std::exception_ptr failure;
    try {
        co_await historyStore_->setLiked(key, liked);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || disposed_) {
        co_return;
    }
    if (failure) {
        // A heart the store refused would be gone after a restart: show what is kept.
        if (liked) {
            likedTrackKeys_.remove(key);
        } else {
            likedTrackKeys_.insert(key);
        }
        ErrorReport::fromException(failure).log(
            QStringLiteral("[history] %1 not saved, undone: track=%2 error=")
                .arg(liked ? QStringLiteral("like") : QStringLiteral("unlike"), logSafe(key)));
        notify();
        co_return;
    }
    guard.unlock();
    co_await refreshHistoryList();
    if (!self || disposed_) {
        co_return;
    }
    notify();
}

QCoro::Task<> PlayerModel::setHistorySearchQuery(QString text) {
    historySearchQuery_ = text;
    co_await refreshHistoryList();
}

QCoro::Task<> PlayerModel::clearHistory() {
    QPointer<PlayerModel> self(this);
    if (disposed_) {
        co_return;
    }
    co_await historyStore_->clearHistory();
    if (!self || disposed_) {
        co_return;
    }
    historyEntries_.clear();
    likedTrackKeys_.clear();
    lastHistoryEntryId_.reset();
    lastHistoryTrackKey_.reset();
    historySearchQuery_.clear();
    historyQueryMode_ = HistoryQueryMode::recent;
    historyTargetIndex_.reset();
    isHistoryLoading_ = false;
    notify();
}

// ---------------------------------------------------------------- now playing

namespace {

constexpr std::chrono::seconds metadataPollPeriod{10};
constexpr qint64 maxCoverLookups = 3;

QString orNone(const std::optional<QString>& text) {
    return text ? *text : QStringLiteral("<none>");
}

QString orEmpty(const QString& text) {
    return text.isEmpty() ? QStringLiteral("<empty>") : text;
}

}  // namespace

void PlayerModel::startMetadataPolling() {
    if (metadataPollingActive_) {
        qInfo().noquote() << "[metadata] polling already active";
        return;
    }
    metadataPollingActive_ = true;
    qInfo().noquote() << QStringLiteral(
                             "[metadata] start polling every 10s endpoint=%1 autoPlayOnLaunch=%2")
                             .arg(currentEndpoint_.id(), autoPlayOnLaunch_
                                                             ? QStringLiteral("true")
                                                             : QStringLiteral("false"));
    startDetached(refreshMetadata(QStringLiteral("immediate")));
    metadataTimer_ = clock_.createTimer();
    metadataTimerStartedAt_ = clock_.now();
    connect(metadataTimer_.get(), &ClockTimer::timeout, this, [this] {
        // Whole periods since the start, so that a delayed firing skips the missed ticks.
        const qint64 elapsed = metadataTimerStartedAt_.msecsTo(clock_.now());
        const qint64 periodMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(metadataPollPeriod).count();
        metadataTicks_ = std::max(metadataTicks_ + 1, elapsed / periodMs);
        qInfo().noquote() << QStringLiteral("[metadata] poll tick #%1 endpoint=%2")
                                 .arg(metadataTicks_)
                                 .arg(currentEndpoint_.id());
        startDetached(refreshMetadata(QStringLiteral("timer#%1").arg(metadataTicks_)));
    });
    metadataTimer_->start(metadataPollPeriod);
}

QCoro::Task<> PlayerModel::refreshMetadata(QString trigger) {
    QPointer<PlayerModel> self(this);
    const qint64 refresh = ++metadataRefreshCount_;
    std::exception_ptr failure;
    try {
        qInfo().noquote() << QStringLiteral("[metadata] refresh start trigger=%1 url=%2")
                                 .arg(trigger, metadataClient_->nowPlayingUri().toString());
        const NowPlaying record = co_await metadataClient_->fetchNowPlaying();
        if (!self || disposed_) {
            co_return;
        }
        // A newer refresh already knows what is on air: this record is older news, and looking
        // its cover up would only spend lookups on a track that has ended.
        if (fetchedMetadataRefresh_ > refresh) {
            qInfo().noquote() << QStringLiteral(
                                     "[metadata] refresh dropped trigger=%1: a newer refresh "
                                     "fetched its record first")
                                     .arg(trigger);
            co_return;
        }
        fetchedMetadataRefresh_ = refresh;
        logMetadata(record);
        const QString key = coverTrackKey(record);
        const QString loggedKey = logSafe(key);

        std::optional<QUrl> cover;
        bool found = false;
        if (!record.hasTrack()) {
            cover = std::nullopt;
        } else if (currentTrackKey_ == key && coverResolvedTrackKey_ == key) {
            cover = coverArtUrl_;
            qInfo().noquote() << QStringLiteral("[metadata] cover reuse track=%1 url=%2")
                                     .arg(loggedKey, cover ? cover->toString(QUrl::FullyEncoded)
                                                           : QStringLiteral("<none>"));
        } else if (coverLookupTrackKey_ == key && coverLookupAttempts_ >= maxCoverLookups) {
            qInfo().noquote() << QStringLiteral(
                                     "[metadata] cover lookup skipped track=%1 attempts=%2")
                                     .arg(loggedKey, QString::number(coverLookupAttempts_));
        } else if (coverLookupsRunning_.contains(key)) {
            qInfo().noquote()
                << QStringLiteral("[metadata] cover lookup running track=%1").arg(loggedKey);
        } else {
            if (coverLookupTrackKey_ != key) {
                coverLookupTrackKey_ = key;
                coverLookupAttempts_ = 0;
            }
            const qint64 attempt = ++coverLookupAttempts_;
            qInfo().noquote() << QStringLiteral("[metadata] cover lookup attempt=%1 track=%2")
                                     .arg(QString::number(attempt), loggedKey);
            std::optional<CoverArt> art;
            std::exception_ptr lookupFailure;
            coverLookupsRunning_.insert(key);
            try {
                art = co_await metadataClient_->fetchCoverArt(record);
            } catch (...) {
                lookupFailure = std::current_exception();
            }
            if (!self || disposed_) {
                co_return;
            }
            coverLookupsRunning_.remove(key);
            if (lookupFailure) {
                // An unreachable cover service costs the track its picture, never the record.
                qInfo().noquote() << QStringLiteral(
                                         "[metadata] cover lookup failed track=%1 attempt=%2 "
                                         "error=%3")
                                         .arg(
                                             loggedKey, QString::number(attempt),
                                             logSafe(
                                                 ErrorReport::fromException(lookupFailure).text()));
            }
            if (art) {
                cover = art->imageUrl;
                found = true;
                if (coverLookupTrackKey_ == key) {
                    coverLookupAttempts_ = 0;
                }
            } else if (attempt >= maxCoverLookups) {
                qInfo().noquote() << QStringLiteral(
                                         "[metadata] cover lookup exhausted track=%1 attempts=%2")
                                         .arg(loggedKey, QString::number(attempt));
            }
        }

        if (appliedMetadataRefresh_ > refresh) {
            if (found && currentTrackKey_ == key && coverResolvedTrackKey_ != key) {
                // A newer refresh showed the same track while this lookup ran, or found
                // nothing for it: this cover is still the track's.
                coverArtUrl_ = cover;
                coverResolvedTrackKey_ = key;
                qInfo().noquote() << QStringLiteral("[metadata] late cover kept track=%1 url=%2")
                                         .arg(loggedKey, cover->toString(QUrl::FullyEncoded));
                co_await updateHistory(nowPlaying_, cover, key);
                if (!self || disposed_) {
                    co_return;
                }
                notify();
            }
            qInfo().noquote() << QStringLiteral(
                                     "[metadata] refresh dropped trigger=%1: a newer refresh "
                                     "applied its record first")
                                     .arg(trigger);
            co_return;
        }
        appliedMetadataRefresh_ = refresh;
        const std::optional<QString> previousKey = currentTrackKey_;
        nowPlaying_ = record;
        coverArtUrl_ = cover;
        currentTrackKey_ = record.hasTrack() ? std::optional<QString>(key) : std::nullopt;
        if (!record.hasTrack()) {
            coverResolvedTrackKey_.reset();
            coverLookupTrackKey_.reset();
            coverLookupAttempts_ = 0;
        } else if (found) {
            coverResolvedTrackKey_ = key;
        } else if (coverResolvedTrackKey_ != key) {
            coverResolvedTrackKey_.reset();
        }
        co_await updateHistory(record, cover, key);
        if (!self || disposed_) {
            co_return;
        }
        if (previousKey != currentTrackKey_) {
            qInfo().noquote() << QStringLiteral("[metadata] track changed previous=%1 current=%2")
                                     .arg(logSafe(orNone(previousKey)),
                                          logSafe(orNone(currentTrackKey_)));
        }
        qInfo().noquote() << QStringLiteral("[metadata] refresh done trigger=%1 track=%2 cover=%3")
                                 .arg(trigger, logSafe(orNone(currentTrackKey_)),
                                      coverArtUrl_ ? coverArtUrl_->toString(QUrl::FullyEncoded)
                                                   : QStringLiteral("<none>"));
        notify();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self && !disposed_) {
        ErrorReport::fromException(failure).log(
            QStringLiteral("[metadata] refresh failed trigger=%1 error=").arg(trigger));
    }
}

QString PlayerModel::coverTrackKey(const NowPlaying& record) {
    return reportedTrackKey(record);
}

void PlayerModel::logMetadata(const NowPlaying& record) {
    qInfo().noquote() << QStringLiteral("[metadata] title: %1; artist: %2;   reportedAt: %3")
                             .arg(logSafe(orEmpty(record.title())),
                                  logSafe(orEmpty(record.artist())),
                                  logSafe(orEmpty(record.reportedAt())));
}

QCoro::Task<> PlayerModel::updateHistory(NowPlaying record, std::optional<QUrl> cover,
                                         QString trackKey) {
    QPointer<PlayerModel> self(this);
    if (!record.hasTrack()) {
        co_return;
    }
    // The lock is held through its own reference: the model may be gone when the store answers.
    const std::shared_ptr<AsyncMutex> lock = historyUpdateLock_;
    auto guard = co_await lock->lock();
    if (!self || disposed_) {
        co_return;
    }
    const QString normalizedKey = normalizedTrackKey(record);
    const std::optional<QString> coverText =
        cover ? std::optional<QString>(cover->toString(QUrl::FullyEncoded)) : std::nullopt;
    if (lastHistoryTrackKey_ && normalizedTrackKey(*lastHistoryTrackKey_) == normalizedKey) {
        const auto entry = lastHistoryEntryId_
                               ? std::find_if(historyEntries_.begin(), historyEntries_.end(),
                                              [&](const NowPlayingHistoryEntry& candidate) {
                                                  return candidate.id() == *lastHistoryEntryId_;
                                              })
                               : historyEntries_.end();
        if (entry != historyEntries_.end()) {
            const NowPlayingHistoryEntry updated =
                entry->copyWith(cover, record, entry->playedDate(), record.reportedAt());
            *entry = updated;
            HistoryPlay play{
                trackKey,  record.artist(),      record.title(),    record.reportedAt(),
                coverText, updated.playedDate(), updated.playedAt()};
            co_await historyStore_->updatePlay(*lastHistoryEntryId_, play);
            if (!self || disposed_) {
                co_return;
            }
        }
    } else {
        const qint64 playedAt = clock_.now().toMSecsSinceEpoch();
        const QString playedDate = playedDateSearchString(playedAt);
        HistoryPlay play{trackKey,  record.artist(), record.title(), record.reportedAt(),
                         coverText, playedDate,      playedAt};
        const qint64 id = co_await historyStore_->recordPlay(play);
        if (!self || disposed_) {
            co_return;
        }
        historyEntries_.prepend(
            NowPlayingHistoryEntry(id, trackKey, record, cover, record.reportedAt(), playedDate,
                                   likedTrackKeys_.contains(trackKey), playedAt));
        lastHistoryEntryId_ = id;
        lastHistoryTrackKey_ = trackKey;
        if (historyEntries_.size() > 30) {
            historyEntries_.erase(historyEntries_.begin() + 30, historyEntries_.end());
        }
    }
    guard.unlock();
    if (!trimWhiteSpace(historySearchQuery_).isEmpty()) {
        co_await refreshHistoryList();
    } else {
        notify();
    }
}

QCoro::Task<std::optional<QString>> PlayerModel::readGitShortHash() {
    const QString start =
        parts_.checkoutSearchStart.isEmpty() ? QDir::currentPath() : parts_.checkoutSearchStart;
    try {
        co_return co_await VersionText::read(parts_.buildVersion, parts_.buildRevision, start);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> PlayerModel::setShowVinyl(bool value) {
    showVinyl_ = value;
    persist([&](Preferences& store) { store.writeBool(keyShowVinyl, value); });
    notify();
    co_return;
}

QCoro::Task<> PlayerModel::setAutoPlayOnLaunch(bool value) {
    autoPlayOnLaunch_ = value;
    persist([&](Preferences& store) { store.writeBool(keyAutoPlayOnLaunch, value); });
    notify();
    co_return;
}

QCoro::Task<> PlayerModel::setLanguageMode(QString mode) {
    if (mode == languageMode_) {
        co_return;
    }
    languageMode_ = mode;
    persist([&](Preferences& store) { store.writeString(keyLanguageMode, mode); });
    notify();
}

// ---------------------------------------------------------------- playback

QCoro::Task<> PlayerModel::play() {
    co_await connectTo(currentEndpoint_, false);
}

QCoro::Task<> PlayerModel::pause() {
    QPointer<PlayerModel> self(this);
    cancelPlaybackTimers();
    // The listener's stop ends whatever attempt or failover is under way: none of them may
    // reconnect afterwards, and the idle event of this stop is no dropped stream.
    ++connectGeneration_;
    abandonWaitingFailover();
    co_await stopPlayer();
    if (!self || disposed_) {
        co_return;
    }
    co_await disposeAudioSource();
    if (!self || disposed_) {
        co_return;
    }
    rewindFollowsBuffer_ = true;
    rewindDelaySeconds_ = 0;
    rewindBufferSeconds_ = 0;
    status_ = PlaybackStatus::idle;
    notify();
}

QCoro::Task<> PlayerModel::togglePlayback() {
    if (wantsSound(status_)) {
        co_await pause();
    } else {
        co_await play();
    }
}

QCoro::Task<> PlayerModel::stopPlayer() {
    QPointer<PlayerModel> self(this);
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

QCoro::Task<> PlayerModel::connectTo(RadioEndpoint endpoint, bool reconnect) {
    const std::optional<QString> failure = co_await connectOnce(std::move(endpoint), reconnect);
    if (failure) {
        co_await failoverAfterError(*failure);
    }
}

QCoro::Task<std::optional<QString>> PlayerModel::connectOnce(RadioEndpoint endpoint,
                                                             bool reconnect) {
    QPointer<PlayerModel> self(this);
    const qint64 generation = ++connectGeneration_;
    qInfo().noquote() << QStringLiteral("[player] connect generation=%1 endpoint=%2 url=%3")
                             .arg(generation)
                             .arg(endpoint.id(), endpoint.url().toString());
    if (!reconnect) {
        abandonWaitingFailover();  // the listener's own connection replaces it
    }
    cancelPlaybackTimers();
    currentEndpoint_ = endpoint;
    rewindFollowsBuffer_ = true;
    rewindDelaySeconds_ = 0;
    rewindBufferSeconds_ = 0;
    status_ = reconnect ? PlaybackStatus::reconnecting : PlaybackStatus::connecting;
    notify();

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
        co_await audioPlayer_->setAudioSource(timeShiftSource_.get());
        if (!self || disposed_) {
            co_return std::nullopt;
        }
        qInfo().noquote() << "[player] setAudioSource ok endpoint=" + endpoint.id();
        if (connectGeneration_ != generation) {
            co_return std::nullopt;
        }
        co_await audioPlayer_->play();
        if (!self || disposed_) {
            co_return std::nullopt;
        }
        qInfo().noquote() << "[player] play requested endpoint=" + endpoint.id();
        startMetadataPolling();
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

QCoro::Task<> PlayerModel::failoverAfterError(QString error) {
    QPointer<PlayerModel> self(this);
    if (failoverInProgress_ || status_ == PlaybackStatus::idle) {
        co_return;
    }
    // One attempt after another in this one frame, however long the station stays away.
    for (;;) {
        qInfo().noquote() << "[player] failover after error: " + error;
        failoverInProgress_ = true;
        const qint64 token = ++failoverCount_;
        waitingFailover_ = token;
        const qint64 generation = connectGeneration_;
        const RadioEndpoint next = failoverPolicy_->markFailureAndAdvance();
        status_ = PlaybackStatus::reconnecting;
        notify();
        co_await clock_.sleep(backOffFor(failoverPolicy_->consecutiveFailures()));
        if (!self || disposed_ || waitingFailover_ != token) {
            co_return;  // the listener paused or connected meanwhile: this failover is over
        }
        failoverInProgress_ = false;
        waitingFailover_ = 0;
        if (status_ == PlaybackStatus::idle || connectGeneration_ != generation) {
            co_return;
        }
        const std::optional<QString> failure = co_await connectOnce(next, true);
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

void PlayerModel::handlePlayerState(PlayerState state) {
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
                status_ = PlaybackStatus::buffering;
                notify();
            }
            return;
        case ProcessingState::ready:
            if (!state.playing) {
                return;
            }
            status_ = PlaybackStatus::playing;
            if (!playbackStartedAt_) {
                playbackStartedAt_ = clock_.now();
            }
            if (!bufferTickTimer_) {
                bufferTickTimer_ = clock_.createTimer();
                connect(bufferTickTimer_.get(), &ClockTimer::timeout, this,
                        &PlayerModel::updateRewindBufferSeconds);
                bufferTickTimer_->start(bufferTickPeriod);
            }
            persist([&](Preferences& store) {
                store.writeString(keyLastEndpointId, currentEndpoint_.id());
            });
            startStablePlaybackTimer();
            notify();
            return;
        case ProcessingState::idle:
            // The idle of the model's own stop (a pause, a new connection) is no dropped stream.
            if (streaming && ownStops_ == 0) {
                startDetached(failoverAfterError(QStringLiteral("stream became idle")));
            }
            return;
        case ProcessingState::completed:
            // A live stream has no end: a server that closes it has dropped the listener,
            // who would otherwise sit in silence under a "Playing" title.
            if (streaming) {
                startDetached(failoverAfterError(QStringLiteral("stream ended")));
            }
            return;
    }
}

void PlayerModel::onPlaybackError(const QString& message) {
    if (disposed_) {
        return;
    }
    qInfo().noquote() << "[player] playback event error: " + message;
    if (status_ != PlaybackStatus::idle) {
        startDetached(failoverAfterError(message));
    }
}

QCoro::Task<> PlayerModel::disposeAudioSource() {
    std::unique_ptr<TimeShiftAudioSource> source = std::move(timeShiftSource_);
    if (!source) {
        co_return;
    }
    co_await source->disposeSource();
}

void PlayerModel::abandonWaitingFailover() {
    failoverInProgress_ = false;
    waitingFailover_ = 0;
}

void PlayerModel::startStablePlaybackTimer() {
    // The policy in force now is the one to reset, even if a quality change replaces it.
    stablePlaybackTimer_ = clock_.createTimer();
    stablePlaybackTimer_->setSingleShot(true);
    connect(stablePlaybackTimer_.get(), &ClockTimer::timeout, this,
            [policy = failoverPolicy_] { policy->markStablePlayback(); });
    stablePlaybackTimer_->start(stablePlaybackPeriod);
}

void PlayerModel::cancelPlaybackTimers() {
    stablePlaybackTimer_.reset();
    bufferTickTimer_.reset();
    playbackStartedAt_.reset();
}

// ---------------------------------------------------------------- volume, quality, rewind

QCoro::Task<> PlayerModel::setVolume(double volume) {
    volume_ = std::clamp(std::isnan(volume) ? 0.0 : volume, 0.0, 1.0);
    persist([&](Preferences& store) { store.writeDouble(keyVolume, volume_); });
    if (!muted_) {
        audioPlayer_->setVolume(volume_);
    }
    notify();
    co_return;
}

QCoro::Task<> PlayerModel::toggleMute() {
    muted_ = !muted_;
    persist([&](Preferences& store) { store.writeBool(keyMuted, muted_); });
    applyPlayerVolume();
    notify();
    co_return;
}

void PlayerModel::applyPlayerVolume() {
    audioPlayer_->setVolume(muted_ ? 0.0 : volume_);
}

QCoro::Task<> PlayerModel::setQuality(StreamQuality quality) {
    QPointer<PlayerModel> self(this);
    if (quality == quality_) {
        co_return;
    }
    quality_ = quality;
    persist([&](Preferences& store) {
        store.writeBool(keyHighQuality, quality == StreamQuality::high);
    });
    failoverPolicy_ = std::make_shared<FailoverPolicy>(
        endpointOrder(std::nullopt, quality_, radioKovEndpoints(parts_.config)));
    currentEndpoint_ = failoverPolicy_->current();
    if (status_ != PlaybackStatus::idle) {
        co_await connectTo(currentEndpoint_, false);
        if (!self || disposed_) {
            co_return;
        }
    }
    notify();
}

QCoro::Task<> PlayerModel::cycleRewindDelay() {
    const auto stepBack = [](double seconds) {
        return std::clamp(seconds - rewindStepSeconds, 0.0, rewindWindowSeconds);
    };
    if (rewindFollowsBuffer_) {
        if (rewindBufferSeconds_ > 0.5) {
            co_await setRewindDelaySeconds(stepBack(rewindBufferSeconds_), false);
        } else {
            notify();
        }
    } else if (rewindDelaySeconds_ > 0.5) {
        co_await setRewindDelaySeconds(stepBack(rewindDelaySeconds_), false);
    } else {
        co_await setRewindDelaySeconds(0, true);
    }
}

QCoro::Task<> PlayerModel::setRewindDelaySeconds(double seconds, bool followsBuffer) {
    QPointer<PlayerModel> self(this);
    const double clamped =
        std::clamp(std::isnan(seconds) ? 0.0 : seconds, 0.0, rewindWindowSeconds);
    // Leaving the live edge for a delay is a move even to 0: the live edge plays from where
    // the connection began (a connect burst puts that seconds behind), a delay counts from
    // the newest byte.
    const bool leavesLiveEdge = rewindFollowsBuffer_ && !followsBuffer;
    rewindFollowsBuffer_ = followsBuffer;
    persist([&](Preferences& store) { store.writeBool(keyRewindFollowsBuffer, followsBuffer); });
    if (std::abs(clamped - rewindDelaySeconds_) < 0.01 && !leavesLiveEdge) {
        notify();
        co_return;
    }
    const bool wasPlaying =
        status_ == PlaybackStatus::playing || status_ == PlaybackStatus::buffering;
    rewindDelaySeconds_ = clamped;
    persist([&](Preferences& store) { store.writeDouble(keyRewindDelaySeconds, clamped); });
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
    notify();
}

qint64 PlayerModel::rewindOffsetBytesFor(const RadioEndpoint& endpoint) const {
    const double bytesPerSecond = double(endpoint.bitrateKbps()) * 1000 / 8.0;
    return std::llround(bytesPerSecond * rewindDelaySeconds_);
}

void PlayerModel::updateRewindBufferSeconds() {
    if (!playbackStartedAt_ || disposed_) {
        return;
    }
    const double elapsed = double(playbackStartedAt_->msecsTo(clock_.now())) / 1000.0;
    // Past the window the estimate stays at its end: a tick that changes nothing tells nobody.
    const double estimate = std::clamp(elapsed, 0.0, rewindWindowSeconds);
    if (std::abs(rewindBufferSeconds_ - estimate) < 0.25) {
        return;
    }
    rewindBufferSeconds_ = estimate;
    notify();
}

// ---------------------------------------------------------------- lifecycle

void PlayerModel::persist(const std::function<void(Preferences&)>& write) {
    if (preferences_) {
        write(*preferences_);
    }
}

void PlayerModel::notify() {
    if (!disposed_) {
        Q_EMIT changed();
    }
}

void PlayerModel::dispose() {
    if (disposed_) {
        return;
    }
    disposed_ = true;
    metadataTimer_.reset();
    stablePlaybackTimer_.reset();
    bufferTickTimer_.reset();
    disconnect(playerStateSubscription_);
    disconnect(playbackEventSubscription_);
    // The player first: its threads read the source until they are joined.
    audioPlayer_->dispose();
    // Released without waiting: each owner keeps its object alive until its work is done.
    if (timeShiftSource_) {
        auto release = [](std::unique_ptr<TimeShiftAudioSource> source) -> QCoro::Task<> {
            co_await source->disposeSource();
        };
        startExitWork(release(std::move(timeShiftSource_)));
    }
    auto close = [](std::unique_ptr<SongHistoryStore> store) -> QCoro::Task<> {
        co_await store->close();
    };
    // Exit work: the process waits for the database to close before it ends.
    startExitWork(close(std::move(historyStore_)));
    metadataClient_->close();
}
