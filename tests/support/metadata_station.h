#pragma once
// The loopback station that now-playing tests poll: the station site, cover service, music
// database and cover archive on one server, a manual clock and the captured log, with the
// steps those tests take. A harness derives from it and says how a refresh is started.
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>

#include "async/manual_clock.h"
#include "message_capture.h"
#include "refresh_lines.h"
#include "station_answers.h"
#include "test_http_server.h"

class MetadataStation {
public:
    /// Each station gets its own day: the music-database request spacing is shared by the
    /// whole process and keeps the turns of the stations before it, on their clocks.
    static QDateTime freshStart() {
        static int day = 0;
        return QDateTime(QDate(2026, 1, 1), QTime(12, 0)).addDays(++day);
    }

    /// Answers `nowPlaying` on the station site and nothing from the cover services; `ini`,
    /// when given, is the listener's preferences file in the station's folder.
    explicit MetadataStation(const QByteArray& nowPlaying, const QString& ini) {
        listening = server.listen();
        server.setRoute("/player/getRds", station::json(nowPlaying));
        server.setRoute("/ws/2/release", station::json(station::noReleases));
        server.setRoute("/covers.php", station::json(station::noCovers));
        if (!ini.isEmpty()) {
            QFile file(dir.filePath(QStringLiteral("preferences.ini")));
            if (file.open(QIODevice::WriteOnly)) {
                file.write("[General]\n" + ini.toUtf8());
            }
        }
    }
    virtual ~MetadataStation() = default;
    MetadataStation(const MetadataStation&) = delete;
    MetadataStation& operator=(const MetadataStation&) = delete;

    /// Starts a refresh named `trigger` and does not wait for it.
    virtual void startRefresh(const QString& trigger) = 0;

    /// Lets the poll timer fire once and waits for that refresh to end.
    bool poll() {
        using namespace std::chrono_literals;
        ++tick;
        clock.advance(10s);
        const QString trigger = QStringLiteral("timer#%1").arg(tick);
        return QTest::qWaitFor([&] { return ended(trigger); }, 10'000);
    }

    void onAir(const QByteArray& body, int headerDelayMs = 0) {
        TestHttpServer::Route route = station::json(body);
        route.headerDelayMs = headerDelayMs;
        server.setRoute("/player/getRds", route);
    }

    void coversFound(const QString& id, const QString& title) {
        server.setRoute("/ws/2/release", station::json(station::release(id, title)));
    }

    QUrl coverUrl(const QString& id) const {
        return server.url(QStringLiteral("/release/%1/front-500").arg(id));
    }

    /// Two overlapping refreshes: "slow" fetches the track "Old" late, "fast" starts after it
    /// and fetches "New" at once; both find a cover. Waits for both to end. The clock stays
    /// between two poll periods: the fetch time-outs run on it.
    bool overlap() {
        using namespace std::chrono_literals;
        const qsizetype asked = requestsTo("/player/getRds");
        // Each track its own cover: the route is chosen when the request is announced.
        QObject::connect(&server, &TestHttpServer::requestReceived, &server, [this](int index) {
            const TestHttpServer::Request request = server.requests().value(index);
            if (request.path == "/ws/2/release") {
                coversFound(request.target.contains("%22Old%22") ? QStringLiteral("dead-0")
                                                                 : QStringLiteral("beef-1"),
                            QStringLiteral("Any"));
            }
        });
        onAir(station::rds(QStringLiteral("Old"), QStringLiteral("Band")), 1500);
        startRefresh(QStringLiteral("slow"));
        if (!QTest::qWaitFor([&] { return requestsTo("/player/getRds") > asked; }, 10'000)) {
            return false;
        }
        onAir(station::rds(QStringLiteral("New"), QStringLiteral("Band")));
        startRefresh(QStringLiteral("fast"));
        if (!QTest::qWaitFor([&] { return ended(QStringLiteral("fast")); }, 10'000) ||
            ended(QStringLiteral("slow"))) {
            return false;
        }
        // The slow refresh's music-database request may wait for its turn on the clock.
        clock.advance(1s);
        return QTest::qWaitFor([&] { return ended(QStringLiteral("slow")); }, 10'000);
    }

    /// Requests to the cover services (the music database and the cover service).
    qsizetype lookupRequests() const {
        return requestsTo("/ws/2/release") + requestsTo("/covers.php");
    }

    qsizetype requestsTo(const QByteArray& path) const {
        qsizetype count = 0;
        for (const TestHttpServer::Request& request : server.requests()) {
            count += request.path == path;
        }
        return count;
    }

    /// The refresh started by `trigger` has logged its last line.
    bool ended(const QString& trigger) const { return refreshEnded(log.lines(), trigger); }

    QStringList lines(const QString& prefix) const { return log.startingWith(prefix); }
    bool logged(const QString& line) const { return log.lines().contains(line); }

    MessageCapture log;  // first, so that it sees everything the parts log
    TestHttpServer server;
    bool listening = false;
    QTemporaryDir dir;
    ManualClock clock{freshStart()};
    int tick = 0;
};
