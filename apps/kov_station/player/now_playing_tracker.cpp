/*
 * Polls the now-playing service and turns its answers into the record on air, its cover and the
 * time it went on air. The start of polling, the timer and a changed stream title all start
 * refresh() without waiting for it, so several can be suspended at once. A refresh takes a number
 * when it starts; the highest number fetched and the highest applied tell an older one to step
 * aside. The history feed gets a record before the signals for it go out.
 */
#include "player/now_playing_tracker.h"

#include <QJsonObject>
#include <QPointer>
#include <algorithm>
#include <tuple>

#include "async/start_detached.h"
#include "diagnostics/error_report.h"
#include "history/track_key.h"
#include "metadata/radio_metadata_client.h"
#include "metadata/request_spacing.h"
#include "player/history_feed.h"
#include "text/remote_text.h"

namespace {

// The log line in startPolling() spells out 10s as text, so a new period must be changed there
// too.
constexpr std::chrono::seconds pollPeriod{10};
constexpr qint64 maxCoverLookups = 3;
// A stream title change this long before a fetch still dates the track that fetch brought.
constexpr qint64 streamTitleLeadMs = 15'000;

QString orNone(const std::optional<QString>& text) {
    return text ? *text : QStringLiteral("<none>");
}

QString orEmpty(const QString& text) {
    return text.isEmpty() ? QStringLiteral("<empty>") : text;
}

}  // namespace

// `clock` and `history` are kept by reference, so both must outlive the tracker.
NowPlayingTracker::NowPlayingTracker(const StationConfig& config, Clock& clock,
                                     HistoryFeed& history,
                                     std::function<QString()> describeEndpoint,
                                     std::function<bool()> autoPlayOnLaunch, QObject* parent)
    : QObject(parent),
      clock_(clock),
      history_(history),
      describeEndpoint_(std::move(describeEndpoint)),
      autoPlayOnLaunch_(std::move(autoPlayOnLaunch)),
      client_(std::make_unique<RadioMetadataClient>(config, clock, RequestSpacing::musicBrainz())),
      nowPlaying_(QString(), QStringLiteral("Radio KOV"), QString(), QJsonObject()) {}

NowPlayingTracker::~NowPlayingTracker() {
    dispose();
}

void NowPlayingTracker::startPolling() {
    if (pollingActive_) {
        qInfo().noquote() << "[metadata] polling already active";
        return;
    }
    pollingActive_ = true;
    qInfo().noquote() << QStringLiteral(
                             "[metadata] start polling every 10s endpoint=%1 autoPlayOnLaunch=%2")
                             .arg(describeEndpoint_(), autoPlayOnLaunch_()
                                                           ? QStringLiteral("true")
                                                           : QStringLiteral("false"));
    // Asks for the first record now; the timer first fires a full period later.
    startDetached(refresh(QStringLiteral("immediate")));
    timer_ = clock_.createTimer();
    timerStartedAt_ = clock_.now();
    connect(timer_.get(), &ClockTimer::timeout, this, [this] {
        // Whole periods since the start, so that a delayed firing skips the missed ticks.
        const qint64 elapsed = timerStartedAt_.msecsTo(clock_.now());
        const qint64 periodMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(pollPeriod).count();
        // With ticks_ at 3, a firing 62 s after the start gives max(4, 6), so the count jumps to
        // 6. The + 1 keeps the number rising when the clock reads short: 39,990 ms is 3 whole
        // periods, yet the tick after 3 is 4.
        ticks_ = std::max(ticks_ + 1, elapsed / periodMs);
        qInfo().noquote() << QStringLiteral("[metadata] poll tick #%1 endpoint=%2")
                                 .arg(ticks_)
                                 .arg(describeEndpoint_());
        startDetached(refresh(QStringLiteral("timer#%1").arg(ticks_)));
    });
    timer_->start(pollPeriod);
}

// Fetches the record, settles its cover, applies both unless a newer refresh already has, then
// hands them to the history and signals. Members may change during any co_await, so what must
// survive a wait is held in locals.
QCoro::Task<> NowPlayingTracker::refresh(QString trigger) {
    QPointer<NowPlayingTracker> self(this);
    const qint64 refresh = ++refreshCount_;
    std::exception_ptr failure;
    try {
        qInfo().noquote() << QStringLiteral("[metadata] refresh start trigger=%1 url=%2")
                                 .arg(trigger, client_->nowPlayingUri().toString());
        const NowPlaying record = co_await client_->fetchNowPlaying();
        // The pointer is tested first: once the tracker is destroyed, disposed_ can no longer be
        // read. The same test follows the other waits.
        if (!self || disposed_) {
            co_return;
        }
        // Taken before the cover lookup, so that a slow lookup does not make the track seem to
        // start later.
        const qint64 fetchedAtMs = clock_.monotonicMs();
        // A newer refresh already knows what is on air: this record is older news, and looking
        // its cover up would only spend lookups on a track that has ended.
        if (fetchedRefresh_ > refresh) {
            qInfo().noquote() << QStringLiteral(
                                     "[metadata] refresh dropped trigger=%1: a newer refresh "
                                     "fetched its record first")
                                     .arg(trigger);
            co_return;
        }
        // Marked after the fetch, not at the start, so a newer refresh whose fetch fails does not
        // shut out an older one. If refresh 5 gets here before 4, then 4 is dropped above.
        fetchedRefresh_ = refresh;
        logMetadata(record);
        const QString key = coverTrackKey(record);
        const QString loggedKey = logSafe(key);

        std::optional<QUrl> cover;
        // True just for a cover this refresh looked up itself; a reused one leaves it false.
        bool found = false;
        if (!record.hasTrack()) {
            cover = std::nullopt;
        } else if (currentTrackKey_ == key && coverResolvedTrackKey_ == key) {
            // Both keys are needed: one says the track is still on air, the other that the kept
            // URL was found for it.
            cover = coverArtUrl_;
            qInfo().noquote() << QStringLiteral("[metadata] cover reuse track=%1 url=%2")
                                     .arg(loggedKey, cover ? cover->toString(QUrl::FullyEncoded)
                                                           : QStringLiteral("<none>"));
        } else if (coverLookupTrackKey_ == key && coverLookupAttempts_ >= maxCoverLookups) {
            // After three lookups without a cover no new one starts for the track, until another
            // track is looked up or a record without a track clears the count.
            qInfo().noquote() << QStringLiteral(
                                     "[metadata] cover lookup skipped track=%1 attempts=%2")
                                     .arg(loggedKey, QString::number(coverLookupAttempts_));
        } else if (coverLookupsRunning_.contains(key)) {
            qInfo().noquote()
                << QStringLiteral("[metadata] cover lookup running track=%1").arg(loggedKey);
        } else {
            if (coverLookupTrackKey_ != key) {
                // The count follows one key at a time: after A, a lookup for B and then A again, A
                // starts from 0.
                coverLookupTrackKey_ = key;
                coverLookupAttempts_ = 0;
            }
            // Copied, because the member may be counting for another track by the time this lookup
            // ends.
            const qint64 attempt = ++coverLookupAttempts_;
            qInfo().noquote() << QStringLiteral("[metadata] cover lookup attempt=%1 track=%2")
                                     .arg(QString::number(attempt), loggedKey);
            std::optional<CoverArt> art;
            std::exception_ptr lookupFailure;
            coverLookupsRunning_.insert(key);
            try {
                art = co_await client_->fetchCoverArt(record);
            } catch (...) {
                // Caught here so that the key is taken out of coverLookupsRunning_ on failure too;
                // left in, it would block later lookups for this track.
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
                // A lookup for another track may have taken over the counter during the wait, and
                // that count must stand.
                if (coverLookupTrackKey_ == key) {
                    coverLookupAttempts_ = 0;
                }
            } else if (attempt >= maxCoverLookups) {
                qInfo().noquote() << QStringLiteral(
                                         "[metadata] cover lookup exhausted track=%1 attempts=%2")
                                         .arg(loggedKey, QString::number(attempt));
            }
        }

        // This can be true only after waiting for a cover, as nothing else suspends since the
        // fetch check. Say refresh 7 looks up A's cover while refresh 8 applies A without one: 7's
        // record is dropped, but its cover is kept. If the track has changed, or already has a
        // cover, the late one is dropped too.
        if (appliedRefresh_ > refresh) {
            if (found && currentTrackKey_ == key && coverResolvedTrackKey_ != key) {
                // A newer refresh showed the same track while this lookup ran, or found
                // nothing for it: this cover is still the track's.
                coverArtUrl_ = cover;
                coverResolvedTrackKey_ = key;
                qInfo().noquote() << QStringLiteral("[metadata] late cover kept track=%1 url=%2")
                                         .arg(loggedKey, cover->toString(QUrl::FullyEncoded));
                // Passes the newer refresh's record, which is the one shown, with the cover this
                // refresh found.
                co_await history_.recordPlay(nowPlaying_, cover, key);
                if (!self || disposed_) {
                    co_return;
                }
                Q_EMIT nowPlayingChanged();
            }
            qInfo().noquote() << QStringLiteral(
                                     "[metadata] refresh dropped trigger=%1: a newer refresh "
                                     "applied its record first")
                                     .arg(trigger);
            co_return;
        }
        // Set together with the members below, before the wait on recordPlay(), so an older
        // refresh that wakes meanwhile does not overwrite them.
        appliedRefresh_ = refresh;
        const std::optional<QString> previousKey = currentTrackKey_;
        const auto shown = [this] {
            return std::tuple(nowPlaying_, coverArtUrl_, currentTrackKey_, coverResolvedTrackKey_);
        };
        // A copy of the four values before the change; a new cover or resolved key alone is enough
        // to count as a difference later.
        const auto shownBefore = shown();
        nowPlaying_ = record;
        coverArtUrl_ = cover;
        currentTrackKey_ = record.hasTrack() ? std::optional<QString>(key) : std::nullopt;
        if (!record.hasTrack()) {
            // Forgets the cover's key and the count, so the same track coming back after a break
            // is looked up afresh.
            coverResolvedTrackKey_.reset();
            coverLookupTrackKey_.reset();
            coverLookupAttempts_ = 0;
        } else if (found) {
            coverResolvedTrackKey_ = key;
        } else if (coverResolvedTrackKey_ != key) {
            // No cover for this track yet: coverMatchesTrack() turns false and the next refresh
            // may look again. A reused cover has a matching key and skips this.
            coverResolvedTrackKey_.reset();
        }
        // Awaited before the signals, so that a slot reading the history comes after the play was
        // handed over.
        co_await history_.recordPlay(record, cover, key);
        if (!self || disposed_) {
            co_return;
        }
        const bool trackChangedNow = previousKey != currentTrackKey_;
        if (trackChangedNow) {
            // The stream says when the change reached the live edge; the service may tell a
            // poll later. A title change older than a poll period belongs to something else.
            const bool streamTold = streamTitleChangedAtMs_ &&
                                    *streamTitleChangedAtMs_ > onAirSinceMs_ &&
                                    fetchedAtMs - *streamTitleChangedAtMs_ <= streamTitleLeadMs;
            // With the last track on air since 40,000 and a title change at 100,000, a fetch at
            // 104,000 gives 100,000, being 4,000 late. A fetch at 120,000 is 20,000 late, past the
            // 15,000 allowed, and gives 120,000. The change must also be later than the last
            // track's start, so one title change does not date two tracks.
            onAirSinceMs_ = streamTold ? *streamTitleChangedAtMs_ : fetchedAtMs;
            qInfo().noquote() << QStringLiteral("[metadata] track changed previous=%1 current=%2")
                                     .arg(logSafe(orNone(previousKey)),
                                          logSafe(orNone(currentTrackKey_)));
        }
        qInfo().noquote() << QStringLiteral("[metadata] refresh done trigger=%1 track=%2 cover=%3")
                                 .arg(trigger, logSafe(orNone(currentTrackKey_)),
                                      coverArtUrl_ ? coverArtUrl_->toString(QUrl::FullyEncoded)
                                                   : QStringLiteral("<none>"));
        // The same record polled again is no news.
        if (shown() != shownBefore) {
            Q_EMIT nowPlayingChanged();
        }
        // Tested again because a slot of nowPlayingChanged() may have disposed of the tracker or
        // destroyed it.
        if (trackChangedNow && self && !disposed_) {
            Q_EMIT trackChanged(previousKey, currentTrackKey_);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure that arrives after dispose() is dropped without a log line.
    if (failure && self && !disposed_) {
        ErrorReport::fromException(failure).log(
            QStringLiteral("[metadata] refresh failed trigger=%1 error=").arg(trigger));
    }
}

void NowPlayingTracker::streamTitleReceived(const QByteArray& title) {
    if (disposed_) {
        return;
    }
    // The first title is stored and starts nothing, as there is none to compare it with: none to A
    // is no change, A to A is none either, A to B refreshes.
    const bool changed = streamTitle_ && *streamTitle_ != title;
    streamTitle_ = title;
    if (!changed) {
        return;
    }
    // Noted before the refresh starts, so that its fetch can date the new track by it.
    streamTitleChangedAtMs_ = clock_.monotonicMs();
    qInfo().noquote() << "[metadata] stream title changed; refreshing";
    startDetached(refresh(QStringLiteral("stream title")));
}

QString NowPlayingTracker::coverTrackKey(const NowPlaying& record) {
    return reportedTrackKey(record);
}

void NowPlayingTracker::logMetadata(const NowPlaying& record) {
    qInfo().noquote() << QStringLiteral("[metadata] title: %1; artist: %2;   reportedAt: %3")
                             .arg(logSafe(orEmpty(record.title())),
                                  logSafe(orEmpty(record.artist())),
                                  logSafe(orEmpty(record.reportedAt())));
}

void NowPlayingTracker::dispose() {
    if (disposed_) {
        return;
    }
    // Set first, so that a refresh waking during the steps below stops at its next check. The
    // destructor calls dispose() again, which then returns at once.
    disposed_ = true;
    blockSignals(true);
    timer_.reset();
    client_->close();
}

bool NowPlayingTracker::coverMatchesTrack() const {
    // The shown record, the current key and the cover's key must all name one track. An empty
    // current key fails here, so two empty keys never count as a match.
    return coverArtUrl_.has_value() && currentTrackKey_.has_value() &&
           *currentTrackKey_ == coverTrackKey(nowPlaying_) &&
           coverResolvedTrackKey_ == currentTrackKey_;
}
