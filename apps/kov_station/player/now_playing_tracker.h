#pragma once
#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "async/clock.h"
#include "async/clock_timer.h"
#include "config/station_config.h"
#include "metadata/now_playing.h"

class HistoryFeed;
class RadioMetadataClient;

/// Follows what the station plays: polls the now-playing service every 10 seconds, looks up
/// each track's cover (at most three lookups a track, one at a time), and hands every record
/// to the history feed. Refreshes overlap; a newer one always wins. Lives on the main thread;
/// nothing is emitted after dispose().
class NowPlayingTracker : public QObject {
    Q_OBJECT
public:
    /// `describeEndpoint` names the endpoint playing, for the poll's log lines;
    /// `autoPlayOnLaunch` is logged when polling starts.
    NowPlayingTracker(const StationConfig& config, Clock& clock, HistoryFeed& history,
                      std::function<QString()> describeEndpoint,
                      std::function<bool()> autoPlayOnLaunch, QObject* parent = nullptr);
    ~NowPlayingTracker() override;

    const NowPlaying& nowPlaying() const { return nowPlaying_; }
    const std::optional<QUrl>& coverArtUrl() const { return coverArtUrl_; }
    /// Artist, U+0000, title of the track on air as reported; none between tracks.
    const std::optional<QString>& currentTrackKey() const { return currentTrackKey_; }
    const std::optional<QString>& coverResolvedTrackKey() const { return coverResolvedTrackKey_; }
    /// The cover URL belongs to the track now playing; one kept from an earlier track does not.
    bool coverMatchesTrack() const;
    /// When the record on air became so (Clock::monotonicMs): the stream's title change that
    /// announced it, else the fetch that brought it.
    qint64 onAirSinceMs() const { return onAirSinceMs_; }

    /// A title in the stream's metadata: a change from the last one refreshes at once, so a
    /// new track is known within a second rather than at the next poll.
    void streamTitleReceived(const QByteArray& title);

    /// Starts the 10-second poll once; later calls only log.
    void startPolling();
    /// One poll of the now-playing service; failures are logged, never raised.
    QCoro::Task<> refresh(QString trigger);
    /// Artist, U+0000, title, as reported.
    static QString coverTrackKey(const NowPlaying& record);
    static void logMetadata(const NowPlaying& record);

    /// Stops the poll and the client's requests; emits nothing afterwards.
    void dispose();

Q_SIGNALS:
    /// The record on air, its cover or its key changed.
    void nowPlayingChanged();
    /// Another track (or none) is on air; keys as currentTrackKey().
    void trackChanged(const std::optional<QString>& previous,
                      const std::optional<QString>& current);

private:
    Clock& clock_;
    HistoryFeed& history_;
    std::function<QString()> describeEndpoint_;
    std::function<bool()> autoPlayOnLaunch_;
    std::unique_ptr<RadioMetadataClient> client_;

    NowPlaying nowPlaying_;
    std::optional<QUrl> coverArtUrl_;
    std::optional<QString> currentTrackKey_;
    std::optional<QString> coverResolvedTrackKey_;
    /// Lookups started for coverLookupTrackKey_, counted when each starts: a lookup slower
    /// than the poll period must not let the next poll start one more.
    qint64 coverLookupAttempts_ = 0;
    std::optional<QString> coverLookupTrackKey_;
    /// Tracks whose lookup is under way: a refresh meanwhile shows its record without
    /// starting a second lookup, and a cover found late is kept.
    QSet<QString> coverLookupsRunning_;
    bool pollingActive_ = false;
    std::unique_ptr<ClockTimer> timer_;
    qint64 ticks_ = 0;
    QDateTime timerStartedAt_;
    /// Refreshes overlap; an older one that finishes last must not undo a newer one's record.
    qint64 refreshCount_ = 0;
    qint64 fetchedRefresh_ = 0;
    qint64 appliedRefresh_ = 0;
    qint64 onAirSinceMs_ = 0;
    std::optional<QByteArray> streamTitle_;
    /// The last change of the stream's title (Clock::monotonicMs), if one came.
    std::optional<qint64> streamTitleChangedAtMs_;
    bool disposed_ = false;
};
