#pragma once
#include <QObject>
#include <QString>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "async/clock.h"
#include "async/clock_timer.h"
#include "metadata/now_playing.h"

class NowPlayingTracker;

/// What the listener hears, which is not what is on air while the sound runs behind live: a
/// timeline of the tracker's records, each with the moment it went on air, long enough to cover
/// the rewind buffer. While the sound is D seconds behind live, the record shown is the one
/// current at now − D, and it changes when the sound passes the next change. At the live edge
/// it is the tracker's record. Lives on the main thread; nothing is emitted after dispose().
class AudibleNowPlaying : public QObject {
    Q_OBJECT
public:
    /// `secondsBehindLive`: how far behind live the sound is now; `heldSeconds`: how much of
    /// the stream the rewind buffer holds. Call update() when either changes.
    AudibleNowPlaying(Clock& clock, NowPlayingTracker& tracker,
                      std::function<double()> secondsBehindLive,
                      std::function<double()> heldSeconds, QObject* parent = nullptr);
    ~AudibleNowPlaying() override;

    // As NowPlayingTracker's, for the record heard.
    const NowPlaying& nowPlaying() const { return shown_.record; }
    const std::optional<QUrl>& coverArtUrl() const { return shown_.cover; }
    const std::optional<QString>& currentTrackKey() const { return shown_.trackKey; }
    const std::optional<QString>& coverResolvedTrackKey() const { return shown_.coverResolvedKey; }
    bool coverMatchesTrack() const;

    /// How far back the start of the track heard is, while that start was seen and is still
    /// held in the buffer; nothing otherwise.
    std::optional<double> secondsToTrackStart() const;

    /// Reads the delay and the buffer again (the rewind moved, the buffer grew or emptied).
    void update();
    /// Emits nothing afterwards.
    void dispose();

    /// The longest the rewind buffer gets.
    static constexpr qint64 windowMs = 60'000;
    /// How long a record stays after the next one went on air: the window and a margin.
    static constexpr qint64 keptMs = windowMs + 15'000;

Q_SIGNALS:
    /// The record heard, its cover or its key changed.
    void nowPlayingChanged();
    /// Another track (or none) is heard; keys as currentTrackKey().
    void trackChanged(const std::optional<QString>& previous,
                      const std::optional<QString>& current);
    /// secondsToTrackStart() came or went.
    void trackStartChanged();

private:
    struct Shown {
        NowPlaying record;
        std::optional<QUrl> cover;
        std::optional<QString> trackKey;
        std::optional<QString> coverResolvedKey;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    struct Entry {
        qint64 onAirSinceMs;
        Shown shown;
        /// Seen going on air (not already on air when the timeline began).
        bool startSeen;
    };

    void onTrackerChanged();
    /// The entry current at the audible moment.
    const Entry& audibleEntry(qint64 nowMs) const;
    void dropOldEntries(qint64 nowMs);
    /// Wakes when the sound reaches the record after `heard`, or the start of `heard` leaves
    /// the buffer.
    void scheduleNextChange(qint64 nowMs, const Entry& heard);

    Clock& clock_;
    NowPlayingTracker& tracker_;
    std::function<double()> secondsBehindLive_;
    std::function<double()> heldSeconds_;
    std::deque<Entry> timeline_;
    Shown shown_;
    bool trackStartShown_ = false;
    /// The tracker has told its first record.
    bool trackerHeard_ = false;
    std::unique_ptr<ClockTimer> changeTimer_;
    bool disposed_ = false;
};
