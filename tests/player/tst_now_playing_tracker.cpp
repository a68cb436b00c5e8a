/*
 * Checks how the tracker turns the station's answers into a current track, a cover, a history
 * entry and log lines, and how the audible record follows it with the listener's delay. The
 * Harness joins a history feed, a tracker and an audible record on one manual clock, with one
 * loopback server playing the remote services. A typical test waits for startedClean(), sets what
 * the server answers with onAir() and coversFound(), runs a poll and then compares state, request
 * counts and exact log lines. Time on the manual clock moves when it is advanced, while the waits
 * for network answers run in real time.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "async/manual_clock.h"
#include "async/start_detached.h"
#include "history_close.h"
#include "loopback_config.h"
#include "message_capture.h"
#include "metadata_station.h"
#include "model_topics.h"
#include "player/audible_now_playing.h"
#include "player/history_feed.h"
#include "player/now_playing_tracker.h"
#include "refresh_lines.h"
#include "station_answers.h"
#include "test_http_server.h"
#include "text/remote_text.h"

using namespace std::chrono_literals;

using Route = TestHttpServer::Route;
// Lets a server route be a column of a data table.
Q_DECLARE_METATYPE(TestHttpServer::Route)

namespace {

// The word the log uses for a missing track or cover.
const QString noneText = QStringLiteral("<none>");

using namespace station;

/// A tracker and its history feed on a manual clock, started as the model starts them; the
/// station site, cover service, music database and cover archive are all one loopback server.
class Harness final : public MetadataStation {
public:
    /// `configure` may move services elsewhere, e.g. to a port where nothing listens.
    explicit Harness(const QByteArray& nowPlaying = silence, const QString& ini = {},
                     const std::function<void(StationConfig&)>& configure = {})
        : MetadataStation(nowPlaying, ini) {
        // All services point at the loopback server first; configure() may then redirect some of
        // them. This has to happen before the tracker is built, because the tracker is handed the
        // configuration in its constructor.
        StationConfig config = metadataServicesAt(server.url(QString()));
        if (configure) {
            configure(config);
        }
        const QString folder = dir.filePath(QStringLiteral("history"));
        history = std::make_unique<HistoryFeed>(clock, [folder] { return folder; });
        // The tracker refers to the history and asks for the endpoint through a callback, so the
        // history must be built first and outlive it.
        tracker = std::make_unique<NowPlayingTracker>(
            config, clock, *history, [this] { return endpoint; }, [] { return false; });
        topics = std::make_unique<ModelTopics>(*tracker, *history);
        // Delay and held length are fetched through callbacks from the members below. A test
        // changes them by assigning the member and then calling update().
        audible = std::make_unique<AudibleNowPlaying>(
            clock, *tracker, [this] { return behind; }, [this] { return held; });
        // The start-up runs on its own and the constructor does not wait for it, so a test has to
        // wait with started() or startedClean() before it relies on anything.
        startDetached(begin());
    }

    // Takes the parts down in the reverse of their dependencies: the audible record and the topics
    // use the tracker, and the tracker uses the history. The clock then moves an hour, so that
    // whatever still waits on it comes due, before the history stores are checked for being
    // closed.
    ~Harness() override {
        audible.reset();
        topics.reset();
        tracker.reset();
        history.reset();
        clock.advance(1h);
        historyStoresClosed();
    }

    /// The model's start-up for these two parts: the history, then a refresh and the poll.
    QCoro::Task<> begin() {
        // The history is loaded before the first refresh, so a track that refresh finds is added
        // to a history already in place.
        co_await history->load();
        loaded = true;
        startDetached(tracker->refresh(QStringLiteral("init")));
        tracker->startPolling();
    }

    // Starts a refresh without waiting for it; the test then waits for ended() with the same
    // trigger name.
    void startRefresh(const QString& trigger) override { startDetached(tracker->refresh(trigger)); }

    /// The history has loaded and both start-up refreshes have ended.
    bool started() {
        // Each wait has its own limit of ten seconds of real time. The first condition that fails
        // ends the chain, so a server that is not listening fails at once.
        return listening && QTest::qWaitFor([this] { return loaded; }, 10'000) &&
               QTest::qWaitFor([this] { return ended(QStringLiteral("init")); }, 10'000) &&
               QTest::qWaitFor([this] { return ended(QStringLiteral("immediate")); }, 10'000);
    }

    /// started(), then forgets the start-up's requests, lines and notifications.
    bool startedClean() {
        // The outcome is kept and returned after the clearing, so a test must wrap the call in
        // QVERIFY. Routes and tracker state are left alone: a track found at start-up stays the
        // current one, and the first poll afterwards is still tick 1.
        const bool ok = started();
        server.clearRequests();
        log.clear();
        topics->clear();
        return ok;
    }

    /// The endpoint the poll's lines name.
    QString endpoint = QStringLiteral("nadaje-mp3-128");
    bool loaded = false;
    std::unique_ptr<HistoryFeed> history;
    std::unique_ptr<NowPlayingTracker> tracker;
    std::unique_ptr<ModelTopics> topics;
    /// What the audible record reads of playback: seconds behind live and held.
    double behind = 0;
    // Sixty seconds are held by default, which is why a track's start is lost a minute after it in
    // trackStartWhileHeld().
    double held = 60;
    std::unique_ptr<AudibleNowPlaying> audible;
};

// Builds the exact line expected at the end of a refresh. The three texts go in with a single
// arg() call, which replaces the markers in one pass, so a percent sign in a track name or URL is
// not mistaken for a marker.
QString doneLine(const QString& trigger, const std::optional<QString>& track,
                 const std::optional<QUrl>& cover) {
    return QStringLiteral("[metadata] refresh done trigger=%1 track=%2 cover=%3")
        .arg(trigger, logSafe(track.value_or(noneText)),
             cover ? cover->toString(QUrl::FullyEncoded) : noneText);
}

QString changedLine(const std::optional<QString>& previous, const std::optional<QString>& current) {
    return QStringLiteral("[metadata] track changed previous=%1 current=%2")
        .arg(logSafe(previous.value_or(noneText)), logSafe(current.value_or(noneText)));
}

}  // namespace

class TestNowPlayingTracker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // --- what the listener hears

    // Behind live, the record heard is the one on air that long ago, and it changes when the
    // sound reaches the change: "Alpha" went off air when "Beta" was fetched.
    void heardRecordTrailsTheAir_data() {
        // The delay is in seconds, the time after the change in milliseconds. The switch falls
        // exactly where the two are equal: at 29,999 ms a listener 30 s behind still hears
        // "Alpha", at 30,000 ms "Beta".
        QTest::addColumn<double>("behind");
        QTest::addColumn<int>("afterChangeMs");
        QTest::addColumn<QString>("heard");

        QTest::newRow("live") << 0.0 << 0 << "Beta";
        QTest::newRow("30 s behind, at the change") << 30.0 << 0 << "Alpha";
        QTest::newRow("30 s behind, just before the sound reaches it") << 30.0 << 29'999 << "Alpha";
        QTest::newRow("30 s behind, the sound reaches it") << 30.0 << 30'000 << "Beta";
        // A moment from before the first known record gives the oldest one and not an empty
        // record.
        QTest::newRow("behind the oldest record kept") << 60.0 << 0 << "Alpha";
    }
    void heardRecordTrailsTheAir() {
        QFETCH(double, behind);
        QFETCH(int, afterChangeMs);
        QFETCH(QString, heard);
        // "Alpha" is already on air during start-up, so the timeline has a record before "Beta".
        Harness h(rds(QStringLiteral("Alpha"), QStringLiteral("Band")));
        QVERIFY(h.startedClean());
        h.onAir(rds(QStringLiteral("Beta"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        // The tracker itself is at "Beta" in each row; just the audible record lags behind it.
        QCOMPARE(h.tracker->nowPlaying().title(), QStringLiteral("Beta"));

        // Connected after the poll, so the step from "Alpha" to "Beta" heard live is not counted.
        QSignalSpy changes(h.audible.get(), &AudibleNowPlaying::trackChanged);
        h.behind = behind;
        // Applies the new delay at once, at the moment of the change. The clock then moves without
        // a further call, so a later switch has to come from the audible record itself.
        h.audible->update();
        h.clock.advance(std::chrono::milliseconds(afterChangeMs));
        QCOMPARE(h.audible->nowPlaying().title(), heard);
        QCOMPARE(h.audible->currentTrackKey(), key(QStringLiteral("Band"), heard));
        // Back to the earlier track as the delay begins; forward once the sound passes the change.
        const qsizetype expected = behind == 0 ? 0 : heard == QStringLiteral("Beta") ? 2 : 1;
        // For a delay of 30 s that is one change at 0 and at 29,999 ms, back to "Alpha", and two
        // at 30,000 ms, when "Beta" returns. Live there is none.
        QCOMPARE(changes.size(), expected);
    }

    // The stream's title change dates the track, even when the service tells a poll later; a
    // repeated title refreshes nothing.
    void streamTitleDatesTheChange_data() {
        // lagMs is the time from the stream's title to the service's answer. A lag of 9 s still
        // takes the title's date, one of 20 s does not; the rows leave open where between them the
        // limit lies.
        QTest::addColumn<bool>("serviceLags");
        QTest::addColumn<int>("lagMs");
        QTest::addColumn<bool>("datedByStream");

        QTest::newRow("the service tells at once") << false << 0 << true;
        QTest::newRow("the service tells a poll later") << true << 9'000 << true;
        QTest::newRow("the service tells much later") << true << 20'000 << false;
    }
    void streamTitleDatesTheChange() {
        QFETCH(bool, serviceLags);
        QFETCH(int, lagMs);
        QFETCH(bool, datedByStream);
        Harness h(rds(QStringLiteral("Alpha"), QStringLiteral("Band")));
        QVERIFY(h.startedClean());
        // The first title names the track already fetched and the second repeats it, so neither
        // may cause a request.
        h.tracker->streamTitleReceived("Band - Alpha");
        h.tracker->streamTitleReceived("Band - Alpha");
        QCOMPARE(h.requestsTo("/player/getRds"), 0);

        // Separates the moment of the new title from the fetch at start-up, so the two dates
        // cannot be confused.
        h.clock.advance(3s);
        if (!serviceLags) {
            // Without a lag the service already knows "Beta" when the title arrives, so the
            // refresh started by that title finds it.
            h.onAir(rds(QStringLiteral("Beta"), QStringLiteral("Band")));
        }
        // Read before the title is handed over; the clock stands still until the test advances it,
        // so this is the title's own time.
        const qint64 changedAt = h.clock.monotonicMs();
        h.tracker->streamTitleReceived("Band - Beta");
        QVERIFY(QTest::qWaitFor([&] { return h.ended(QStringLiteral("stream title")); }, 10'000));
        QCOMPARE(h.requestsTo("/player/getRds"), 1);
        if (serviceLags) {
            // The refresh that the title caused found the old record, and the title alone does not
            // change the track: "Alpha" stays until the service names "Beta".
            QCOMPARE(h.tracker->nowPlaying().title(), QStringLiteral("Alpha"));
            h.clock.advance(std::chrono::milliseconds(lagMs));
            h.onAir(rds(QStringLiteral("Beta"), QStringLiteral("Band")));
            h.startRefresh(QStringLiteral("later"));
            QVERIFY(QTest::qWaitFor([&] { return h.ended(QStringLiteral("later")); }, 10'000));
        }
        QCOMPARE(h.tracker->nowPlaying().title(), QStringLiteral("Beta"));
        if (datedByStream) {
            QCOMPARE(h.tracker->onAirSinceMs(), changedAt);
        } else {
            QCOMPARE(h.tracker->onAirSinceMs(), changedAt + lagMs);  // the fetch's own moment
        }
    }

    // "From the start" needs the start of the track heard: seen going on air, and still held.
    void trackStartWhileHeld() {
        Harness h(rds(QStringLiteral("Alpha"), QStringLiteral("Band")));
        QVERIFY(h.startedClean());
        // On air before the timeline began: its start is unknown.
        QCOMPARE(h.audible->secondsToTrackStart(), std::nullopt);

        // The change to "Beta" is seen as it happens, so unlike "Alpha" it has a known start.
        // After 20 s on the clock that start lies 20.0 s back.
        h.onAir(rds(QStringLiteral("Beta"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        QSignalSpy startMoves(h.audible.get(), &AudibleNowPlaying::trackStartChanged);
        h.clock.advance(20s);
        QCOMPARE(h.audible->secondsToTrackStart(), 20.0);

        // Heard from 30 s back, the track is the one before, whose start was not seen.
        h.behind = 30;
        // Thirty seconds back is ten seconds before "Beta" began, so the track heard is "Alpha"
        // again and the known start is gone: the first signal.
        h.audible->update();
        QCOMPARE(h.audible->nowPlaying().title(), QStringLiteral("Alpha"));
        QCOMPARE(h.audible->secondsToTrackStart(), std::nullopt);
        QCOMPARE(startMoves.size(), 1);
        h.behind = 0;
        // Live again, "Beta" and its start come back, which is the second signal.
        h.audible->update();
        QCOMPARE(startMoves.size(), 2);

        // The buffer holds less than that (a new connection began).
        h.held = 10;
        // The start is 20 s back and only 10 s are held, so it cannot be reached although the
        // track is unchanged.
        h.audible->update();
        QCOMPARE(h.audible->secondsToTrackStart(), std::nullopt);
        QCOMPARE(startMoves.size(), 3);
        h.held = 60;
        // With 60 s held the same start is within reach again, the fourth signal.
        h.audible->update();
        QCOMPARE(startMoves.size(), 4);

        // The start leaves the full buffer a minute after it: told without a poll.
        h.clock.advance(39'999ms);
        QCOMPARE(h.audible->secondsToTrackStart(), 59.999);
        QCOMPARE(startMoves.size(), 4);
        // Now 60.001 s back, the start has left the buffer. No update() is called here: the
        // audible record must have set its own timer for this moment.
        h.clock.advance(2ms);
        QCOMPARE(startMoves.size(), 5);
        QCOMPARE(h.audible->secondsToTrackStart(), std::nullopt);
    }

    // A cover found for the track on air is not shown on the earlier track being heard.
    void coverOfTheTrackOnAirWaitsForTheSound() {
        Harness h(rds(QStringLiteral("Alpha"), QStringLiteral("Band")));
        QVERIFY(h.startedClean());
        // Puts the listener 15 s behind before the change, so "Beta" is on air for 15 s before it
        // is heard.
        h.behind = 15;
        h.audible->update();
        // The cover is made available before the track goes on air, because the poll that finds
        // the track also looks for its cover.
        h.coversFound(QStringLiteral("beef-1"), QStringLiteral("Beta"));
        h.onAir(rds(QStringLiteral("Beta"), QStringLiteral("Band")));
        QSignalSpy shown(h.audible.get(), &AudibleNowPlaying::nowPlayingChanged);
        QVERIFY(h.poll());
        QCOMPARE(h.tracker->coverArtUrl(), h.coverUrl(QStringLiteral("beef-1")));
        // The tracker has both track and cover by now, but what is heard has not changed, so
        // nothing may be announced and "Alpha" stays without a cover.
        QCOMPARE(shown.size(), 0);
        QCOMPARE(h.audible->coverArtUrl(), std::nullopt);
        QVERIFY(!h.audible->coverMatchesTrack());

        h.clock.advance(15s);
        // Track and cover arrive together in one signal, so a listener never sees "Beta" without
        // its cover or the cover on "Alpha".
        QCOMPARE(shown.size(), 1);
        QCOMPARE(h.audible->nowPlaying().title(), QStringLiteral("Beta"));
        QCOMPARE(h.audible->coverArtUrl(), h.coverUrl(QStringLiteral("beef-1")));
        QVERIFY(h.audible->coverMatchesTrack());
    }

    // --- the track key and the record's log line

    void trackKey_data() {
        QTest::addColumn<QString>("artistA");
        QTest::addColumn<QString>("titleA");
        QTest::addColumn<QString>("artistB");
        QTest::addColumn<QString>("titleB");
        QTest::addColumn<bool>("same");
        QTest::newRow("same artist and title") << "Band"
                                               << "Song"
                                               << "Band"
                                               << "Song" << true;
        QTest::newRow("artist differs in case") << "Band"
                                                << "Song"
                                                << "BAND"
                                                << "Song" << false;
        QTest::newRow("title differs in case") << "Band"
                                               << "Song"
                                               << "Band"
                                               << "song" << false;
        // Joined without a separator both pairs read "BandSong", so the key has to mark where the
        // artist ends.
        QTest::newRow("split between artist and title moves") << "Ban"
                                                              << "dSong"
                                                              << "Band"
                                                              << "Song" << false;
        QTest::newRow("artist and title swapped") << "A"
                                                  << "B"
                                                  << "B"
                                                  << "A" << false;
    }
    void trackKey() {
        QFETCH(QString, artistA);
        QFETCH(QString, titleA);
        QFETCH(QString, artistB);
        QFETCH(QString, titleB);
        QFETCH(bool, same);
        // Mind the order: NowPlaying takes the title first, while key() takes the artist first.
        const QString a = NowPlayingTracker::coverTrackKey(NowPlaying(titleA, artistA, {}, {}));
        const QString b = NowPlayingTracker::coverTrackKey(NowPlaying(titleB, artistB, {}, {}));
        QCOMPARE(a, key(artistA, titleA));
        QCOMPARE(b, key(artistB, titleB));
        QCOMPARE(a == b, same);
    }

    // An empty field is written as <empty>, and the spacing, with three blanks before reportedAt,
    // is part of what is compared.
    void recordLogLine_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("reportedAt");
        QTest::addColumn<QString>("line");
        QTest::newRow("all given") << "Song"
                                   << "Band"
                                   << "09:28"
                                   << "[metadata] title: Song; artist: Band;   reportedAt: 09:28";
        QTest::newRow("all empty")
            << ""
            << ""
            << ""
            << "[metadata] title: <empty>; artist: <empty>;   reportedAt: <empty>";
        QTest::newRow("no time stamp")
            << "Song"
            << "Band"
            << ""
            << "[metadata] title: Song; artist: Band;   reportedAt: <empty>";
        QTest::newRow("only a time stamp")
            << ""
            << ""
            << "14.12 9:28"
            << "[metadata] title: <empty>; artist: <empty>;   reportedAt: 14.12 9:28";
        QTest::newRow("control characters escaped")
            << "Song\n[metadata] forged" << QStringLiteral("Ba") + QChar(0) + "nd\r"
            << "9:28\x1b"
            << "[metadata] title: Song\\u000a[metadata] forged; artist: Ba\\u0000nd\\u000d;   "
               "reportedAt: 9:28\\u001b";
    }
    void recordLogLine() {
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, reportedAt);
        QFETCH(QString, line);
        // Captures from before the call, and the whole list is compared, so the record must take
        // exactly one line.
        MessageCapture capture;
        NowPlayingTracker::logMetadata(NowPlaying(title, artist, reportedAt, {}));
        QCOMPARE(capture.lines(), QStringList{line});
    }

    void pollLogsTheRecord() {
        Harness h;
        QVERIFY(h.startedClean());
        // The third argument is the station's own time stamp. This shows that a poll really logs
        // the record, where recordLogLine() checks the wording alone.
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band"), QStringLiteral("09:28")));
        QVERIFY(h.poll());
        QVERIFY(
            h.logged(QStringLiteral("[metadata] title: Song; artist: Band;   reportedAt: 09:28")));
    }

    // --- polling

    void secondStartOnlyLogs() {
        Harness h;
        QVERIFY(h.startedClean());
        // start-up has already begun the polling, so both calls here are repeats and each gives
        // one line.
        h.tracker->startPolling();
        h.tracker->startPolling();
        QCOMPARE(h.log.lines(), (QStringList{QStringLiteral("[metadata] polling already active"),
                                             QStringLiteral("[metadata] polling already active")}));

        // Still one timer: one tick, and one refresh, per period.
        const QString endpoint = h.endpoint;
        // A second timer would show here as extra ticks, extra refreshes and more than two
        // requests.
        QVERIFY(h.poll());
        QVERIFY(h.poll());
        QCOMPARE(h.lines(QStringLiteral("[metadata] poll tick ")),
                 (QStringList{QStringLiteral("[metadata] poll tick #1 endpoint=") + endpoint,
                              QStringLiteral("[metadata] poll tick #2 endpoint=") + endpoint}));
        const QStringList starts = h.lines(QStringLiteral("[metadata] refresh start "));
        QCOMPARE(starts.size(), 2);
        // Just the beginning is compared, up to the trigger that ties the refresh to its tick.
        QVERIFY(starts[0].startsWith(QStringLiteral("[metadata] refresh start trigger=timer#1 ")));
        QVERIFY(starts[1].startsWith(QStringLiteral("[metadata] refresh start trigger=timer#2 ")));
        QCOMPARE(h.requestsTo("/player/getRds"), 2);
    }

    void pollAfterAStall_data() {
        // The period is 10 s. 65 s hold six whole periods, so the late tick is number 6 and the
        // one due at 70 s is number 7; 3,605 s hold 360, followed by 361.
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<QList<int>>("ticks");  // the tick after the stall, then one period later
        QTest::newRow("one period: on time") << 10'000 << QList<int>{1, 2};
        QTest::newRow("six and a half periods") << 65'000 << QList<int>{6, 7};
        QTest::newRow("an hour") << 3'605'000 << QList<int>{360, 361};
    }
    // A poll timer that fell behind fires once (as a real timer does after a stall): it asks
    // the station once, and the tick count names the periods since the start.
    void pollAfterAStall() {
        QFETCH(int, stallMs);
        QFETCH(QList<int>, ticks);
        Harness h;
        // Has to be set before the long jump below, so that the jump gives one late tick.
        h.clock.setLateTimers(ManualClock::LateTimers::fireOnce);
        QVERIFY(h.startedClean());
        const QString endpoint = h.endpoint;

        h.clock.advance(std::chrono::milliseconds(stallMs));
        // The refresh carries the tick's number in its trigger, so waiting for it also checks the
        // count. On a timeout the whole log is printed.
        QVERIFY2(QTest::qWaitFor([&] { return h.ended(QStringLiteral("timer#%1").arg(ticks[0])); },
                                 10'000),
                 qPrintable(h.log.lines().join('\n')));
        // Ten more seconds pass the next regular due time, 70 s in the second row, so exactly one
        // more tick is expected and the timer keeps its original rhythm.
        h.clock.advance(10s);
        QVERIFY2(QTest::qWaitFor([&] { return h.ended(QStringLiteral("timer#%1").arg(ticks[1])); },
                                 10'000),
                 qPrintable(h.log.lines().join('\n')));

        QStringList polls;
        for (const QString& line : h.log.lines()) {
            if (line.startsWith(QLatin1String("[metadata] poll tick "))) {
                polls << line;
            }
        }
        const QString tick = QStringLiteral("[metadata] poll tick #%1 endpoint=%2");
        QCOMPARE(polls,
                 (QStringList{tick.arg(ticks[0]).arg(endpoint), tick.arg(ticks[1]).arg(endpoint)}));
        // Two ticks, two requests. The station reports silence here, so there is no track and no
        // cover lookup adds to the number.
        QCOMPARE(h.server.requests().size(), 2);
    }

    // --- track changes and covers

    void firstTrackLookedUpOnceThenReused() {
        Harness h;
        QVERIFY(h.startedClean());
        // Silence has no track, so the key is absent rather than empty.
        QCOMPARE(h.tracker->currentTrackKey(), std::nullopt);
        h.coversFound(QStringLiteral("abc-1"), QStringLiteral("Song"));
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        const QString track = key(QStringLiteral("Band"), QStringLiteral("Song"));
        const QUrl cover = h.coverUrl(QStringLiteral("abc-1"));

        QVERIFY(h.poll());
        QCOMPARE(h.lines(QStringLiteral("[metadata] cover lookup attempt=")),
                 QStringList{QStringLiteral("[metadata] cover lookup attempt=1 track=") +
                             logSafe(track)});
        // A cover found at once costs a single request.
        QCOMPARE(h.lookupRequests(), 1);
        QCOMPARE(h.tracker->nowPlaying().title(), QStringLiteral("Song"));
        QCOMPARE(h.tracker->nowPlaying().artist(), QStringLiteral("Band"));
        QCOMPARE(h.tracker->currentTrackKey(), track);
        QCOMPARE(h.tracker->coverArtUrl(), cover);
        // This key names the track the cover belongs to. It is kept apart from the current track's
        // key, which is set even when no cover was found.
        QCOMPARE(h.tracker->coverResolvedTrackKey(), track);
        QCOMPARE(h.lines(QStringLiteral("[metadata] track changed")),
                 QStringList{changedLine(std::nullopt, track)});
        QVERIFY(h.logged(doneLine(QStringLiteral("timer#1"), track, cover)));
        QVERIFY(h.topics->count() > 0);

        // The log is cleared but the server's requests are not, so the count below is a running
        // total and must stay at 1.
        h.log.clear();
        h.topics->clear();
        QVERIFY(h.poll());
        QCOMPARE(h.lookupRequests(), 1);
        // The prefix ends in a blank and catches any line about covers, so the reuse line is shown
        // to be the sole one.
        QCOMPARE(h.lines(QStringLiteral("[metadata] cover ")),
                 QStringList{QStringLiteral("[metadata] cover reuse track=%1 url=%2")
                                 .arg(logSafe(track), cover.toString())});
        QCOMPARE(h.lines(QStringLiteral("[metadata] track changed")), QStringList());
        QCOMPARE(h.tracker->coverArtUrl(), cover);
        QCOMPARE(h.tracker->coverResolvedTrackKey(), track);
        QVERIFY(h.logged(doneLine(QStringLiteral("timer#2"), track, cover)));
        // A successful refresh notifies even when the record is the same as before; a failed one
        // does not, as failedFetchKeepsThePreviousTrack() shows.
        QVERIFY(h.topics->count() > 0);
    }

    void newTrackLooksUpAfresh() {
        Harness h;
        QVERIFY(h.startedClean());
        h.coversFound(QStringLiteral("abc-1"), QStringLiteral("Song"));
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        const QString first = key(QStringLiteral("Band"), QStringLiteral("Song"));

        h.coversFound(QStringLiteral("abc-2"), QStringLiteral("Other"));
        h.onAir(rds(QStringLiteral("Other"), QStringLiteral("Group")));
        QVERIFY(h.poll());
        const QString second = key(QStringLiteral("Group"), QStringLiteral("Other"));
        // One request for each track: the cover of the first is not carried over to the second.
        QCOMPARE(h.lookupRequests(), 2);
        QCOMPARE(h.tracker->currentTrackKey(), second);
        QCOMPARE(h.tracker->coverArtUrl(), h.coverUrl(QStringLiteral("abc-2")));
        QCOMPARE(h.tracker->coverResolvedTrackKey(), second);
        // The log spans both polls here. The second line names the first track as the previous
        // one.
        QCOMPARE(h.lines(QStringLiteral("[metadata] track changed")),
                 (QStringList{changedLine(std::nullopt, first), changedLine(first, second)}));
    }

    void keysDifferingInCaseAreDifferentTracks_data() {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        QTest::newRow("artist in capitals") << "BAND"
                                            << "Song";
        QTest::newRow("title in small letters") << "Band"
                                                << "song";
    }
    void keysDifferingInCaseAreDifferentTracks() {
        QFETCH(QString, artist);
        QFETCH(QString, title);
        Harness h;
        QVERIFY(h.startedClean());
        h.coversFound(QStringLiteral("abc-1"), QStringLiteral("Song"));
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        QVERIFY(h.poll());
        const QString first = key(QStringLiteral("Band"), QStringLiteral("Song"));

        // The second cover has another address, so reusing the first one for the other spelling
        // would be seen.
        h.coversFound(QStringLiteral("abc-2"), title);
        h.onAir(rds(title, artist));
        QVERIFY(h.poll());
        const QString second = key(artist, title);
        QCOMPARE(h.lookupRequests(), 2);
        // Although just the case differs, the tracker must look up again and not take the cover it
        // has.
        QCOMPARE(h.lines(QStringLiteral("[metadata] cover reuse")), QStringList());
        QVERIFY(h.logged(changedLine(first, second)));
        QCOMPARE(h.tracker->currentTrackKey(), second);
        QCOMPARE(h.tracker->coverArtUrl(), h.coverUrl(QStringLiteral("abc-2")));
    }

    // No cover is offered, so each lookup comes back empty. Polls 1 to 3 look up, the third also
    // logs that the tries are used up, and polls 4 and 5 skip the lookup but still show the track.
    void emptyLookupsStopAfterThree() {
        Harness h;
        QVERIFY(h.startedClean());
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        const QString track = key(QStringLiteral("Band"), QStringLiteral("Song"));
        // The requests of one empty lookup are measured in the first poll instead of being written
        // down as a number. The total is then 1, 2 and 3 times that, stays at 3 times for polls 4
        // and 5, and reaches 4 times with the next track.
        qsizetype perLookup = 0;
        for (int poll = 1; poll <= 5; ++poll) {
            // Cleared for each poll, so the lists below describe that poll alone.
            h.log.clear();
            QVERIFY(h.poll());
            const QString trigger = QStringLiteral("timer#%1").arg(poll);
            QCOMPARE(h.tracker->currentTrackKey(), track);
            QCOMPARE(h.tracker->coverArtUrl(), std::nullopt);
            QCOMPARE(h.tracker->coverResolvedTrackKey(), std::nullopt);
            QVERIFY(h.logged(doneLine(trigger, track, std::nullopt)));
            const QStringList attempts =
                h.lines(QStringLiteral("[metadata] cover lookup attempt="));
            const QStringList exhausted =
                h.lines(QStringLiteral("[metadata] cover lookup exhausted"));
            const QStringList skipped = h.lines(QStringLiteral("[metadata] cover lookup skipped"));
            if (poll == 1) {
                perLookup = h.lookupRequests();
                QVERIFY(perLookup > 0);
            }
            if (poll <= 3) {
                QCOMPARE(attempts, QStringList{QStringLiteral("[metadata] cover lookup attempt=%1 "
                                                              "track=%2")
                                                   .arg(poll)
                                                   .arg(logSafe(track))});
                QCOMPARE(h.lookupRequests(), perLookup * poll);
                QCOMPARE(skipped, QStringList());
            } else {
                QCOMPARE(attempts, QStringList());
                QCOMPARE(h.lookupRequests(), perLookup * 3);
                QCOMPARE(skipped, QStringList{QStringLiteral("[metadata] cover lookup skipped "
                                                             "track=%1 attempts=3")
                                                  .arg(logSafe(track))});
            }
            QCOMPARE(exhausted,
                     poll == 3 ? QStringList{QStringLiteral("[metadata] cover lookup exhausted "
                                                            "track=%1 attempts=3")
                                                 .arg(logSafe(track))}
                               : QStringList());
            // The same track again is no change, even though its lookups fail.
            QCOMPARE(h.lines(QStringLiteral("[metadata] track changed")).size(), poll == 1 ? 1 : 0);
        }

        // Another track starts the count again.
        h.onAir(rds(QStringLiteral("Other"), QStringLiteral("Band")));
        h.log.clear();
        QVERIFY(h.poll());
        const QString other = key(QStringLiteral("Band"), QStringLiteral("Other"));
        QCOMPARE(h.lines(QStringLiteral("[metadata] cover lookup attempt=")),
                 QStringList{QStringLiteral("[metadata] cover lookup attempt=1 track=") +
                             logSafe(other)});
        // One more lookup on top of the three, because the limit counts per track.
        QCOMPARE(h.lookupRequests(), perLookup * 4);
    }

    void lookupFindingLateIsKept() {
        Harness h;
        QVERIFY(h.startedClean());
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        const QString track = key(QStringLiteral("Band"), QStringLiteral("Song"));
        QVERIFY(h.poll());
        QVERIFY(h.poll());
        QCOMPARE(h.lines(QStringLiteral("[metadata] cover lookup attempt=")).size(), 2);

        // Two lookups have come back empty; the cover appears in time for the third, which is the
        // last one allowed.
        h.coversFound(QStringLiteral("abc-9"), QStringLiteral("Song"));
        QVERIFY(h.poll());
        const QUrl cover = h.coverUrl(QStringLiteral("abc-9"));
        QCOMPARE(h.tracker->coverArtUrl(), cover);
        QCOMPARE(h.tracker->coverResolvedTrackKey(), track);
        // The third try must not be logged as exhausted when it succeeds.
        QCOMPARE(h.lines(QStringLiteral("[metadata] cover lookup exhausted")), QStringList());

        const qsizetype before = h.lookupRequests();
        QVERIFY(h.poll());
        QCOMPARE(h.lookupRequests(), before);
        QVERIFY(h.logged(QStringLiteral("[metadata] cover reuse track=%1 url=%2")
                             .arg(logSafe(track), cover.toString())));
    }

    void noTrackResetsCoverState_data() {
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("pollsBefore");
        QTest::addColumn<QByteArray>("announcement");  // or any other record without a track
        // An artist field that contains the station's own name marks an announcement, not a track.
        const QByteArray announcement = rds(QStringLiteral("News"), QStringLiteral("Radio KOV"));
        QTest::newRow("announcement after a found cover") << true << 1 << announcement;
        QTest::newRow("announcement after two empty lookups") << false << 2 << announcement;
        QTest::newRow("announcement after exhausted lookups") << false << 4 << announcement;
        // The name counts anywhere in the artist field and in any mix of capitals.
        QTest::newRow("station name inside the artist, any case")
            << true << 1 << rds(QStringLiteral("Jingle"), QStringLiteral("the rADIO kov team"));
        // Without an artist there is no track either, even with a title.
        QTest::newRow("no artist, after a found cover")
            << true << 1 << rds(QStringLiteral("Song"), QString());
    }
    void noTrackResetsCoverState() {
        QFETCH(bool, found);
        QFETCH(int, pollsBefore);
        QFETCH(QByteArray, announcement);
        Harness h;
        QVERIFY(h.startedClean());
        if (found) {
            h.coversFound(QStringLiteral("abc-1"), QStringLiteral("Song"));
        }
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        const QString track = key(QStringLiteral("Band"), QStringLiteral("Song"));
        // One poll is enough for a found cover, two leave one lookup unused, and four go past the
        // limit of three. The reset must work from each of these states.
        for (int i = 0; i < pollsBefore; ++i) {
            QVERIFY(h.poll());
        }

        h.onAir(announcement);
        // Taken after the polls for the track, so that any lookup spent on the announcement shows.
        const qsizetype before = h.lookupRequests();
        h.log.clear();
        QVERIFY(h.poll());
        // tick holds the number of the latest poll, which differs between the rows.
        const QString trigger = QStringLiteral("timer#%1").arg(h.tick);
        QCOMPARE(h.lookupRequests(), before);
        QCOMPARE(h.lines(QStringLiteral("[metadata] cover ")), QStringList());
        QVERIFY(!h.tracker->nowPlaying().hasTrack());
        QCOMPARE(h.tracker->currentTrackKey(), std::nullopt);
        QCOMPARE(h.tracker->coverArtUrl(), std::nullopt);
        QCOMPARE(h.tracker->coverResolvedTrackKey(), std::nullopt);
        QCOMPARE(h.lines(QStringLiteral("[metadata] track changed")),
                 QStringList{changedLine(track, std::nullopt)});
        QVERIFY(h.logged(doneLine(trigger, std::nullopt, std::nullopt)));

        // The same track as before the announcement is a new track.
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        // The attempt number starts at 1 again even after exhausted lookups, and a cover found
        // earlier is asked for anew instead of being remembered.
        h.log.clear();
        QVERIFY(h.poll());
        QCOMPARE(h.lines(QStringLiteral("[metadata] cover lookup attempt=")),
                 QStringList{QStringLiteral("[metadata] cover lookup attempt=1 track=") +
                             logSafe(track)});
        QVERIFY(h.lookupRequests() > before);
        QCOMPARE(h.lines(QStringLiteral("[metadata] track changed")),
                 QStringList{changedLine(std::nullopt, track)});
        QCOMPARE(h.tracker->currentTrackKey(), track);
        // In the rows with a cover the server still offers it, so it is found again; in the others
        // the lookup stays empty.
        QCOMPARE(h.tracker->coverArtUrl(),
                 found ? std::optional<QUrl>(h.coverUrl(QStringLiteral("abc-1"))) : std::nullopt);
    }

    void failedFetchKeepsThePreviousTrack_data() {
        // The failures come at different depths: the HTTP status, the JSON text, the type of one
        // field and the shape of the whole answer.
        QTest::addColumn<Route>("failing");
        QTest::newRow("http 500") << Route::error(500, "Internal Server Error");
        QTest::newRow("not json") << Route::fixed("<html>");
        QTest::newRow("title not text") << json(R"({"title":5,"author":"Band"})");
        QTest::newRow("not an object") << json("[1,2]");
    }
    void failedFetchKeepsThePreviousTrack() {
        QFETCH(Route, failing);
        Harness h;
        QVERIFY(h.startedClean());
        h.coversFound(QStringLiteral("abc-1"), QStringLiteral("Song"));
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band"), QStringLiteral("09:28")));
        QVERIFY(h.poll());
        const QString track = key(QStringLiteral("Band"), QStringLiteral("Song"));
        const QUrl cover = h.coverUrl(QStringLiteral("abc-1"));

        h.server.setRoute("/player/getRds", failing);
        h.log.clear();
        h.topics->clear();
        QVERIFY(h.poll());
        // The error text differs from row to row, so the line is matched up to its start and
        // merely counted.
        QCOMPARE(h.lines(QStringLiteral("[metadata] refresh failed trigger=timer#2 error=")).size(),
                 1);
        QCOMPARE(h.lines(QStringLiteral("[metadata] refresh done")), QStringList());
        QCOMPARE(h.lines(QStringLiteral("[metadata] track changed")), QStringList());
        // Nothing changed for the listener, so nothing may be announced.
        QCOMPARE(h.topics->count(), 0);
        QCOMPARE(h.tracker->nowPlaying().title(), QStringLiteral("Song"));
        QCOMPARE(h.tracker->nowPlaying().artist(), QStringLiteral("Band"));
        QCOMPARE(h.tracker->nowPlaying().reportedAt(), QStringLiteral("09:28"));
        QCOMPARE(h.tracker->currentTrackKey(), track);
        QCOMPARE(h.tracker->coverArtUrl(), cover);
        QCOMPARE(h.tracker->coverResolvedTrackKey(), track);

        // Nothing is retried; the next poll starts afresh and still knows the cover.
        QCOMPARE(h.requestsTo("/player/getRds"), 2);
        // The station answers properly again with the same record, and the cover kept through the
        // failure saves a lookup.
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band"), QStringLiteral("09:28")));
        const qsizetype before = h.lookupRequests();
        QVERIFY(h.poll());
        QCOMPARE(h.lookupRequests(), before);
        QVERIFY(h.logged(QStringLiteral("[metadata] cover reuse track=%1 url=%2")
                             .arg(logSafe(track), cover.toString())));
        QVERIFY(h.logged(doneLine(QStringLiteral("timer#3"), track, cover)));
        QVERIFY(h.topics->count() > 0);
    }

    void remoteTextStaysOnItsLine() {
        Harness h;
        QVERIFY(h.startedClean());
        h.coversFound(QStringLiteral("abc-1"), QStringLiteral("Song"));
        // The raw string keeps the backslashes, so these are JSON escapes. The parser turns them
        // into real control characters, and those reach the tracker.
        h.onAir(R"({"title":"Song\n[metadata] forged\r","author":"Ba\u0000nd\u2028"})");
        QVERIFY(h.poll());
        // The second poll brings the reuse line, so that this kind of line is checked as well.
        QVERIFY(h.poll());
        QVERIFY(h.lines(QStringLiteral("[metadata] cover reuse")).size() == 1);
        const QStringList lines = h.log.lines();
        // Guards against a loop that passes because there was hardly anything to check.
        QVERIFY(lines.size() > 10);
        for (const QString& line : lines) {
            // Looks for characters below 0x20 and for U+2028, the Unicode line separator, which
            // some viewers also show as a line break.
            const bool control = std::any_of(line.begin(), line.end(), [](QChar c) {
                return c.unicode() < 0x20 || c.unicode() == 0x2028;
            });
            QVERIFY2(!control, qPrintable(line));
        }
    }

    void failedLookupCostsOnlyTheCover_data() {
        QTest::addColumn<bool>("musicDatabaseDown");
        QTest::addColumn<QByteArray>("path");  // the answer that fails the lookup, if any
        QTest::addColumn<Route>("answer");
        QTest::addColumn<QString>("error");  // part of the logged error
        QTest::newRow("music database refuses connections")
            << true << QByteArray() << Route() << "Connection refused";
        // The byte C3 opens a two-byte character in UTF-8, but 28 is no continuation byte, so the
        // text cannot be decoded.
        QTest::newRow("music database answer invalid in its charset")
            << false << QByteArray("/ws/2/release") << json("{\"releases\":\xC3\x28}")
            << "body is not valid UTF-8";
        // The first element of the entry is the number 1 where text is expected; the error must
        // name both the position and the kind.
        QTest::newRow("cover service entry of the wrong kind")
            << false << QByteArray("/covers.php") << json("[[[1,\"a.jpg\",0,1,1,1]]]")
            << "cover service entry element 0 is not text (number)";
    }
    void failedLookupCostsOnlyTheCover() {
        QFETCH(bool, musicDatabaseDown);
        QFETCH(QByteArray, path);
        QFETCH(Route, answer);
        QFETCH(QString, error);
        // A refused connection cannot be played by a route on a running server, so this row points
        // the music database at another port.
        Harness h(silence, {}, [&](StationConfig& config) {
            if (musicDatabaseDown) {
                config.musicBrainz = QUrl(QStringLiteral("http://127.0.0.1:9"));
            }
        });
        // Set before the start, which is harmless because start-up meets silence and looks up
        // nothing.
        if (!path.isEmpty()) {
            h.server.setRoute(path, answer);
        }
        QVERIFY(h.startedClean());
        const QStringList titles{QStringLiteral("First"), QStringLiteral("Second")};
        // Two tracks show that failed lookups, like empty ones, count per track: the second gets
        // three tries of its own.
        for (const QString& title : titles) {
            const QString track = key(QStringLiteral("Band"), title);
            h.onAir(rds(title, QStringLiteral("Band")));
            for (int attempt = 1; attempt <= 4; ++attempt) {
                h.log.clear();
                h.topics->clear();
                QVERIFY(h.poll());
                // The tick runs on from 1 to 8 over both tracks, while the attempt starts again at
                // 1 for the second.
                const QString trigger = QStringLiteral("timer#%1").arg(h.tick);
                // The record is applied and shown; only the cover is missing.
                QVERIFY(h.logged(doneLine(trigger, track, std::nullopt)));
                QCOMPARE(h.lines(QStringLiteral("[metadata] refresh failed")), QStringList());
                QVERIFY(h.topics->count() > 0);
                QCOMPARE(h.tracker->nowPlaying().title(), title);
                QCOMPARE(h.tracker->currentTrackKey(), track);
                const QStringList failed =
                    h.lines(QStringLiteral("[metadata] cover lookup failed"));
                // A lookup that fails uses up a try. The fourth poll therefore skips the lookup
                // and logs no failure.
                if (attempt <= 3) {
                    QCOMPARE(failed.size(), 1);
                    QVERIFY2(failed.first().startsWith(
                                 QStringLiteral("[metadata] cover lookup failed track=%1 "
                                                "attempt=%2 error=")
                                     .arg(logSafe(track), QString::number(attempt))) &&
                                 failed.first().contains(error),
                             qPrintable(failed.first()));
                } else {
                    QCOMPARE(failed, QStringList());
                    QCOMPARE(h.lines(QStringLiteral("[metadata] cover lookup skipped")).size(), 1);
                }
                QCOMPARE(h.lines(QStringLiteral("[metadata] cover lookup exhausted")).size(),
                         attempt == 3 ? 1 : 0);
            }
        }
        // One play per track.
        const QList<NowPlayingHistoryEntry> entries = h.history->entries();
        // Eight polls leave two entries, newest first, so neither repeated polls nor failed
        // lookups add a play.
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).nowPlaying().title(), titles.at(1));
        QCOMPARE(entries.at(1).nowPlaying().title(), titles.at(0));
    }

    // --- overlapping refreshes

    void olderRecordFetchedLastIsDropped() {
        Harness h;
        QVERIFY(h.startedClean());
        // Brings about two refreshes, "slow" and "fast", where the slow one holds the older record
        // and delivers it after the fast one.
        QVERIFY(h.overlap());
        const QString newer = key(QStringLiteral("Band"), QStringLiteral("New"));
        const QUrl newCover = h.coverUrl(QStringLiteral("beef-1"));
        QCOMPARE(h.lines(QStringLiteral("[metadata] refresh dropped")),
                 QStringList{QStringLiteral("[metadata] refresh dropped trigger=slow: a newer "
                                            "refresh fetched its record first")});
        QVERIFY(h.logged(doneLine(QStringLiteral("fast"), newer, newCover)));
        // The older record was stale when it came: no lookup was spent on it.
        QCOMPARE(h.lines(QStringLiteral("[metadata] cover lookup attempt=")),
                 QStringList{QStringLiteral("[metadata] cover lookup attempt=1 track=") +
                             logSafe(newer)});
        // The trailing blank closes the trigger's name. A dropped refresh must not claim to be
        // done.
        QCOMPARE(h.lines(QStringLiteral("[metadata] refresh done trigger=slow ")), QStringList());
        QCOMPARE(h.tracker->nowPlaying().title(), QStringLiteral("New"));
        QCOMPARE(h.tracker->currentTrackKey(), newer);
        QCOMPARE(h.tracker->coverArtUrl(), newCover);
        // The older track never appears as current, not even for a moment.
        QCOMPARE(h.lines(QStringLiteral("[metadata] track changed")),
                 QStringList{changedLine(std::nullopt, newer)});
    }

    void droppedRefreshLeavesTheCoverStateAlone() {
        Harness h;
        QVERIFY(h.startedClean());
        QVERIFY(h.overlap());
        // The dropped refresh has to be over before the state is examined, or it could still
        // change it afterwards.
        QVERIFY(h.ended(QStringLiteral("slow")));

        // The track on air is the newer refresh's, and so is its cover state.
        const QString newer = key(QStringLiteral("Band"), QStringLiteral("New"));
        const QUrl newCover = h.coverUrl(QStringLiteral("beef-1"));
        // Had the dropped refresh reset or claimed this key, the poll below would have to look up
        // again.
        QCOMPARE(h.tracker->coverResolvedTrackKey(), newer);

        // So the next poll of that track reuses its cover without asking again.
        const qsizetype before = h.lookupRequests();
        h.log.clear();
        QVERIFY(h.poll());
        QCOMPARE(h.lookupRequests(), before);
        QVERIFY(h.logged(QStringLiteral("[metadata] cover reuse track=%1 url=%2")
                             .arg(logSafe(newer), newCover.toString())));
        QCOMPARE(h.tracker->coverArtUrl(), newCover);
    }

    void lookupSlowerThanAPoll_data() {
        QTest::addColumn<bool>("found");
        QTest::newRow("cover found late") << true;
        QTest::newRow("nothing found") << false;
    }
    void lookupSlowerThanAPoll() {
        QFETCH(bool, found);
        Harness h;
        QVERIFY(h.startedClean());
        h.onAir(rds(QStringLiteral("Song"), QStringLiteral("Band")));
        const QString track = key(QStringLiteral("Band"), QStringLiteral("Song"));
        // The music database answers late, as one slower than the poll period does; the clock
        // stays well inside a period, so nothing times out.
        Route late =
            json(found ? release(QStringLiteral("abc-7"), QStringLiteral("Song")) : noReleases);
        // This delay runs in real time, three seconds, and does not move the manual clock.
        late.headerDelayMs = 3000;
        h.server.setRoute("/ws/2/release", late);
        startDetached(h.tracker->refresh(QStringLiteral("slow")));
        bool asked = false;
        // Gives the request half a second of real time to arrive, then moves the clock by one
        // second and looks again. At most four seconds pass on the clock, less than the 10 s poll
        // period, so no poll joins in.
        for (int step = 0; step < 4 && !asked; ++step) {
            // The request may wait for its turn on the clock.
            asked = QTest::qWaitFor([&] { return h.requestsTo("/ws/2/release") == 1; }, 500);
            if (!asked) {
                h.clock.advance(1s);
            }
        }
        QVERIFY(asked);

        // Refreshes meanwhile show the track at once and start no second lookup.
        for (int refresh = 1; refresh <= 3; ++refresh) {
            // These refreshes must end while the slow lookup is still waiting. They show the track
            // without a cover and do not wait for the answer.
            const QString trigger = QStringLiteral("meanwhile#%1").arg(refresh);
            startDetached(h.tracker->refresh(trigger));
            QVERIFY(QTest::qWaitFor([&] { return h.ended(trigger); }, 2'000));
            QVERIFY(h.logged(doneLine(trigger, track, std::nullopt)));
            QCOMPARE(h.tracker->currentTrackKey(), track);
        }
        // The list constructor repeats the line three times, one for each refresh in between.
        QCOMPARE(h.lines(QStringLiteral("[metadata] cover lookup running")),
                 QStringList(
                     3, QStringLiteral("[metadata] cover lookup running track=") + logSafe(track)));
        QVERIFY(QTest::qWaitFor([&] { return h.ended(QStringLiteral("slow")); }, 10'000));
        // Four refreshes of the same track have shared one request and, below, one history entry.
        QCOMPARE(h.requestsTo("/ws/2/release"), 1);
        QCOMPARE(h.history->entries().size(), 1);

        if (found) {
            // The cover found late is kept for the track already shown, then reused.
            const QUrl cover = h.coverUrl(QStringLiteral("abc-7"));
            QCOMPARE(h.lines(QStringLiteral("[metadata] late cover kept")),
                     QStringList{QStringLiteral("[metadata] late cover kept track=%1 url=%2")
                                     .arg(logSafe(track), cover.toString())});
            QCOMPARE(h.tracker->coverArtUrl(), cover);
            QCOMPARE(h.tracker->coverResolvedTrackKey(), track);
            // The entry was made before the cover was known, so the late cover has to be added to
            // it afterwards.
            QCOMPARE(h.history->entries().first().coverUri(), cover);
            const qsizetype before = h.lookupRequests();
            QVERIFY(h.poll());
            QCOMPARE(h.lookupRequests(), before);
            // With a cover there are no further tries to count; what follows is for the row that
            // finds nothing.
            return;
        }
        // Nothing found: two more lookups, one per poll, then no more.
        QCOMPARE(h.tracker->coverArtUrl(), std::nullopt);
        // The slow lookup was attempt 1. Polls 1 and 2 make attempts 2 and 3, and poll 3 is
        // skipped; the refreshes in between did not use up a try.
        for (int poll = 1; poll <= 3; ++poll) {
            QVERIFY(h.poll());
        }
        QStringList attempts;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            attempts << QStringLiteral("[metadata] cover lookup attempt=%1 track=%2")
                            .arg(QString::number(attempt), logSafe(track));
        }
        // The log has not been cleared since the start, so the list includes the slow refresh's
        // own attempt.
        QCOMPARE(h.lines(QStringLiteral("[metadata] cover lookup attempt=")), attempts);
        QCOMPARE(h.requestsTo("/ws/2/release"), 3);
        QCOMPARE(h.lines(QStringLiteral("[metadata] cover lookup skipped")),
                 QStringList{QStringLiteral("[metadata] cover lookup skipped track=%1 attempts=3")
                                 .arg(logSafe(track))});
    }
};

// Needs an event loop for sockets and coroutines but no GUI, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestNowPlayingTracker)
#include "tst_now_playing_tracker.moc"
