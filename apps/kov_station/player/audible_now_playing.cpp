/*
 * Decides which of the tracker's records the listener is hearing. Each tracker change either
 * amends the newest timeline entry or appends one stamped in monotonic milliseconds, and then runs
 * update(). That picks the entry current at the delayed moment, rearms a single timer for the next
 * expected change and only then emits signals. The timeline is never empty and its times never go
 * backwards; the searches below depend on both.
 */
#include "player/audible_now_playing.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "player/now_playing_tracker.h"

AudibleNowPlaying::AudibleNowPlaying(Clock& clock, NowPlayingTracker& tracker,
                                     std::function<double()> secondsBehindLive,
                                     std::function<double()> heldSeconds, QObject* parent)
    : QObject(parent),
      clock_(clock),
      tracker_(tracker),
      secondsBehindLive_(std::move(secondsBehindLive)),
      heldSeconds_(std::move(heldSeconds)),
      changeTimer_(clock.createTimer()) {
    changeTimer_->setSingleShot(true);
    connect(changeTimer_.get(), &ClockTimer::timeout, this, &AudibleNowPlaying::update);
    connect(&tracker_, &NowPlayingTracker::nowPlayingChanged, this,
            &AudibleNowPlaying::onTrackerChanged);
    shown_ = Shown{tracker_.nowPlaying(), tracker_.coverArtUrl(), tracker_.currentTrackKey(),
                   tracker_.coverResolvedTrackKey()};
    // Unseen start: for this entry secondsToTrackStart() has no answer, since the track may have
    // begun long before.
    timeline_.push_back(Entry{clock_.monotonicMs(), shown_, false});
}

AudibleNowPlaying::~AudibleNowPlaying() {
    dispose();
}

bool AudibleNowPlaying::coverMatchesTrack() const {
    return shown_.cover.has_value() && shown_.trackKey.has_value() &&
           *shown_.trackKey == NowPlayingTracker::coverTrackKey(shown_.record) &&
           shown_.coverResolvedKey == shown_.trackKey;
}

void AudibleNowPlaying::onTrackerChanged() {
    if (disposed_) {
        return;
    }
    Shown onAir{tracker_.nowPlaying(), tracker_.coverArtUrl(), tracker_.currentTrackKey(),
                tracker_.coverResolvedTrackKey()};
    Entry& newest = timeline_.back();
    if (!trackerHeard_) {
        // The first record was on air before the program looked: its start is unknown.
        trackerHeard_ = true;
        // Only the record is replaced; the entry keeps its construction time and its unseen start.
        newest.shown = std::move(onAir);
    } else if (newest.shown.trackKey == onAir.trackKey) {
        // The same track with its cover found, or between tracks still: no new moment.
        newest.shown = std::move(onAir);
    } else {
        // The later of the two times keeps the timeline in order: if the newest entry began at
        // 5000 and the tracker reports 4800, the new one gets 5000.
        const qint64 since = std::max(tracker_.onAirSinceMs(), newest.onAirSinceMs);
        timeline_.push_back(Entry{since, std::move(onAir), true});
    }
    update();
}

const AudibleNowPlaying::Entry& AudibleNowPlaying::audibleEntry(qint64 nowMs) const {
    // With now at 100000 and the sound 12.5 s behind, the audible moment is 87500; of entries at
    // 40000, 80000 and 95000, the one from 80000 is heard.
    const qint64 audibleMs = nowMs - std::llround(secondsBehindLive_() * 1000);
    const auto heard = std::find_if(timeline_.rbegin(), timeline_.rend(), [&](const Entry& entry) {
        return entry.onAirSinceMs <= audibleMs;
    });
    // Behind the oldest record kept: that one is the best known.
    return heard == timeline_.rend() ? timeline_.front() : *heard;
}

std::optional<double> AudibleNowPlaying::secondsToTrackStart() const {
    const qint64 nowMs = clock_.monotonicMs();
    const Entry& heard = audibleEntry(nowMs);
    if (!heard.startSeen || !heard.shown.trackKey) {
        return std::nullopt;
    }
    const double back = double(nowMs - heard.onAirSinceMs) / 1000.0;
    if (back > heldSeconds_()) {
        return std::nullopt;
    }
    return back;
}

void AudibleNowPlaying::update() {
    if (disposed_) {
        return;
    }
    const qint64 nowMs = clock_.monotonicMs();
    // Done before audibleEntry(), which returns a reference into the timeline that dropping could
    // leave dangling.
    dropOldEntries(nowMs);
    const Shown before = shown_;
    const Entry& heard = audibleEntry(nowMs);
    shown_ = heard.shown;
    const bool trackStartShown = secondsToTrackStart().has_value();
    const bool trackStartMoved =
        std::exchange(trackStartShown_, trackStartShown) != trackStartShown;
    // Comes after trackStartShown_ is updated, which it reads, and before the signals, whose slots
    // may change the timeline or dispose of this object.
    scheduleNextChange(nowMs, heard);
    if (shown_ != before) {
        Q_EMIT nowPlayingChanged();
    }
    if (!disposed_ && shown_.trackKey != before.trackKey) {
        Q_EMIT trackChanged(before.trackKey, shown_.trackKey);
    }
    if (!disposed_ && trackStartMoved) {
        Q_EMIT trackStartChanged();
    }
}

void AudibleNowPlaying::dropOldEntries(qint64 nowMs) {
    // The first entry matters until the second has been on air for more than 75 s: with now at
    // 200000, it goes if the second began at 120000 and stays if at 130000.
    while (timeline_.size() > 1 && timeline_[1].onAirSinceMs < nowMs - keptMs) {
        timeline_.pop_front();
    }
}

void AudibleNowPlaying::scheduleNextChange(qint64 nowMs, const Entry& heard) {
    const qint64 delayMs = std::llround(secondsBehindLive_() * 1000);
    std::optional<qint64> dueMs;
    // The sound reaches the next record.
    const auto next = std::find_if(timeline_.begin(), timeline_.end(), [&](const Entry& entry) {
        return entry.onAirSinceMs > heard.onAirSinceMs;
    });
    if (next != timeline_.end()) {
        dueMs = next->onAirSinceMs + delayMs;
    }
    // The start of the track heard leaves the buffer, whose length tops out at the window.
    if (trackStartShown_) {
        // The extra millisecond is needed because a start exactly 60 s back still counts as held.
        const qint64 leavesMs = heard.onAirSinceMs + windowMs + 1;
        dueMs = dueMs ? std::min(*dueMs, leavesMs) : leavesMs;
    }
    if (!dueMs) {
        changeTimer_->stop();
        return;
    }
    changeTimer_->start(std::chrono::milliseconds(std::max<qint64>(0, *dueMs - nowMs)));
}

void AudibleNowPlaying::dispose() {
    if (disposed_) {
        return;
    }
    disposed_ = true;
    blockSignals(true);
    changeTimer_->stop();
}
