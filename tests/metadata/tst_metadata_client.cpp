/*
 * Runs RadioMetadataClient against a loopback HTTP server and checks the requests it sends, the
 * records or error texts it gives back and the lines it logs. The station, cover service and
 * MusicBrainz addresses all point at one server, so its request list shows the order of a whole
 * lookup. Time-outs and spacing follow a ManualClock that moves only when a test advances it,
 * while the HTTP traffic needs the event loop. Tests of time-outs therefore wait with a QTRY_
 * macro until the request has arrived and only then advance the clock. track() turns a task into a
 * state whose done, error and value the tests look at.
 */
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <chrono>
#include <memory>

#include "async/manual_clock.h"
#include "config/station_config.h"
#include "message_capture.h"
#include "metadata/http_exchange.h"
#include "metadata/radio_metadata_client.h"
#include "metadata/request_spacing.h"
#include "net/radio_http_overrides.h"
#include "task_state.h"
#include "test_http_server.h"

using namespace std::chrono_literals;
using Route = TestHttpServer::Route;

namespace {

// The address in brackets is the siteAddress that initTestCase() sets; the two have to change
// together.
const QByteArray productAgent = "KOV Station/1.0 (https://radiokov.test)";
// Differs from the test server's address, so an expected image address shows which of the two it
// was built from.
const QString coverArtArchive = QStringLiteral("https://caa.test");
const QByteArray noReleases = R"({"releases":[]})";
const QByteArray oneRelease = R"({"releases":[{"id":"abc-123","title":"Morning Mix"}]})";
// The entry sits two arrays deep. Its first two elements, "c/" and "m.jpg", are the ones that
// appear in the expected image path /c/m.jpg.
const QByteArray oneCover = R"([[["c/","m.jpg",0,500,500,500]]])";

// The address carries the server's port, and each test calls listen() before coming here. The
// cover art archive alone is left pointing elsewhere.
StationConfig configFor(const TestHttpServer& server) {
    StationConfig config = StationConfig::defaults();
    const QUrl base = server.url(QString());
    config.stationWeb = base;
    config.operatorCovers = base;
    config.musicBrainz = base;
    config.coverArtArchive = QUrl(coverArtArchive);
    return config;
}

Route json(const QByteArray& body) {
    return Route::fixed(body).withHeader("Content-Type", "application/json");
}

/// Answers the requests for `path` with `routes` in turn; the last one stays. The server
/// announces a request before it looks its route up.
void queueRoutes(TestHttpServer& server, const QByteArray& path, const QList<Route>& routes) {
    // Sets a route at once, so the path is known even before the first request is announced.
    server.setRoute(path, routes.first());
    // Shared with the lambda, because the count has to live on after this function returns.
    auto seen = std::make_shared<qsizetype>(0);
    QObject::connect(&server, &TestHttpServer::requestReceived, &server,
                     [&server, path, routes, seen](int index) {
                         // One server can have several queued paths, each with its own handler, so
                         // a handler counts only requests for its own path.
                         if (server.requests().value(index).path == path) {
                             // With routes A and B the first request gets A and the second B; for
                             // the third the index is past the end, so the fallback gives B again.
                             server.setRoute(path, routes.value(*seen, routes.last()));
                             ++*seen;
                         }
                     });
}

// A cover lookup against one loopback server answering MusicBrainz and the cover service with
// the given routes, in order; no request spacing, a manual clock.
struct CoverLookup {
    // The server must be listening before routedConfig() reads its address. Members are
    // initialised in the order they are declared, not in the order written here, so `listening`
    // has to stay declared before `client`.
    CoverLookup(const QList<Route>& musicBrainz, const QList<Route>& covers)
        : listening(server.listen()),
          client(routedConfig(server, musicBrainz, covers), clock, spacing) {}

    // Static because it runs while the members are still being initialised; it touches only the
    // server, which exists by then.
    static StationConfig routedConfig(TestHttpServer& server, const QList<Route>& musicBrainz,
                                      const QList<Route>& covers) {
        queueRoutes(server, "/ws/2/release", musicBrainz);
        queueRoutes(server, "/covers.php", covers);
        return configFor(server);
    }

    TestHttpServer server;
    // The constructor carries on even if listen() failed, so a test has to check this before it
    // relies on the server.
    bool listening;
    ManualClock clock;
    RequestSpacing spacing{std::chrono::milliseconds(0)};
    // Declared last, so it is built after the clock and spacing it is given and destroyed before
    // them.
    RadioMetadataClient client;
};

// The full targets with their queries, in order of arrival, so one comparison covers which
// services were asked, for what and in which order.
QStringList targets(const TestHttpServer& server) {
    QStringList list;
    for (const TestHttpServer::Request& request : server.requests()) {
        list << QString::fromLatin1(request.target);
    }
    return list;
}

// Leaves out lines with other tags, so the counts and comparisons see the cover lookup alone.
QStringList coverLines(const MessageCapture& capture) {
    return capture.lines().filter(QRegularExpression(QStringLiteral("^\\[cover-art\\] ")));
}

// The strings below show how this record is cleaned for searching: the closing " - KOV" and the
// "(live)" are dropped, and only the first slash of the artist becomes a comma, giving "AC,DC/X".
// The edition "- KOV Cafe 12" is kept for the first search of each service and dropped for the
// second.
const NowPlaying editionRecord(QStringLiteral("Morning Mix - KOV Cafe 12 - KOV"),
                               QStringLiteral("AC/DC/X (live)"), QString(), {});
// Decoded, the query reads artist:"AC,DC/X" AND release:"Morning Mix - KOV Cafe 12".
const QString mbEdition = QStringLiteral(
    "/ws/2/release?query=artist%3A%22AC%2CDC%2FX%22+AND+release%3A%22Morning+Mix+-+KOV+Cafe+12%22"
    "&fmt=json&limit=5");
const QString mbPlain = QStringLiteral(
    "/ws/2/"
    "release?query=artist%3A%22AC%2CDC%2FX%22+AND+release%3A%22Morning+Mix%22&fmt=json&limit=5");
// The cover service gets artist and title as separate plain parameters, without the quotes of the
// MusicBrainz query.
const QString coversEdition =
    QStringLiteral("/covers.php?artist=AC%2CDC%2FX&title=Morning+Mix+-+KOV+Cafe+12");
const QString coversPlain = QStringLiteral("/covers.php?artist=AC%2CDC%2FX&title=Morning+Mix");

}  // namespace

class TestMetadataClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        StationConfig config = StationConfig::defaults();
        config.siteAddress = QUrl(QStringLiteral("https://radiokov.test"));
        // The tests' own configurations do not set siteAddress, so the agent they expect in the
        // headers comes from this call.
        RadioHttpOverrides::install(config.userAgent());
    }

    void nowPlayingRequestAndRecord() {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.setRoute("/player/getRds",
                        json(R"({"title":"  Song  ","author":"Band","date_time":"09:28"})"));
        ManualClock clock;
        RequestSpacing spacing(0ms);
        RadioMetadataClient client(configFor(server), clock, spacing);
        // Created before the request starts, so that the request line is caught as well.
        MessageCapture capture;

        const auto state = track(client.fetchNowPlaying());
        QTRY_VERIFY(state->done);
        // A failed comparison returns from the test, so the value below is read only when there
        // was no error.
        QCOMPARE(state->error, QString());
        // The answer has spaces around the title, and the record must not.
        QCOMPARE(state->value->title(), QStringLiteral("Song"));
        QCOMPARE(state->value->artist(), QStringLiteral("Band"));
        QCOMPARE(state->value->reportedAt(), QStringLiteral("09:28"));
        QVERIFY(state->value->hasTrack());

        QCOMPARE(server.requests().size(), 1);
        const TestHttpServer::Request request = server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/player/getRds"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("X-Requested-With"), QByteArray("XMLHttpRequest"));
        QCOMPARE(request.header("User-Agent"), productAgent);
        // The keys are logged in alphabetical order, although the body names the title first.
        QCOMPARE(capture.lines(),
                 (QStringList{"[metadata] rds request " + server.url("/player/getRds").toString(),
                              "[metadata] rds response ok keys=[author, date_time, title]"}));
    }

    void nowPlayingFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("lastLine");
        const QString okKeys = QStringLiteral("[metadata] rds response ok keys=[author, title]");
        // A marker, not a log text: the request line ends in an address whose port is known only
        // at run time, so these rows ask for its first words only.
        const QString requestOnly = QStringLiteral("request");
        QTest::newRow("404") << 404 << QByteArray("application/json") << QByteArray("{}")
                             << "MetadataException: RDS returned HTTP 404"
                             << "[metadata] rds response http 404";
        QTest::newRow("array") << 200 << QByteArray("application/json") << QByteArray("[{}]")
                               << "MetadataException: RDS payload is not a JSON object (array)"
                               << requestOnly;
        QTest::newRow("json null")
            << 200 << QByteArray("application/json") << QByteArray("null")
            << "MetadataException: RDS payload is not a JSON object (null)" << requestOnly;
        // An empty body is reported as having no value, unlike a body holding JSON null, which
        // parses but is not an object.
        QTest::newRow("empty") << 200 << QByteArray("application/json") << QByteArray()
                               << "MetadataException: RDS payload is not JSON: no value"
                               << requestOnly;
        QTest::newRow("html")
            << 200 << QByteArray("text/html") << QByteArray("<p>busy</p>")
            << "MetadataException: RDS payload is not JSON: illegal number at offset 0"
            << requestOnly;
        // 3000 nested arrays are too many: the parser gives up at offset 1024 instead of going on
        // to the end.
        QTest::newRow("deep nesting") << 200 << QByteArray("application/json")
                                      << QByteArray(3000, '[') + QByteArray(3000, ']')
                                      << "MetadataException: RDS payload is not JSON: too deeply "
                                         "nested document at offset 1024"
                                      << requestOnly;
        // The body is a proper JSON object, so the line with its keys is logged before the check
        // of the field fails. That is why this row expects a response line.
        QTest::newRow("number title")
            << 200 << QByteArray("application/json") << QByteArray(R"({"title":5,"author":"B"})")
            << "MetadataException: now-playing field \"title\" is not text (number)" << okKeys;
        // The byte C5 opens a two-byte UTF-8 character, but a quotation mark follows instead of
        // the second byte.
        QTest::newRow("invalid utf-8")
            << 200 << QByteArray("application/json")
            << QByteArray("{\"title\":\"\xC5\",\"author\":\"B\"}")
            << "MetadataException: body is not valid UTF-8" << requestOnly;
        // A charset that is not known is an error, even though the body is plain ASCII; there is
        // no falling back to UTF-8.
        QTest::newRow("unknown charset")
            << 200 << QByteArray("application/json; charset=klingon") << QByteArray("{}")
            << "MetadataException: unknown charset klingon" << requestOnly;
    }
    void nowPlayingFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, lastLine);
        TestHttpServer server;
        QVERIFY(server.listen());
        Route route = Route::fixed(body).withHeader("Content-Type", contentType);
        route.status = status;
        server.setRoute("/player/getRds", route);
        ManualClock clock;
        RequestSpacing spacing(0ms);
        RadioMetadataClient client(configFor(server), clock, spacing);
        MessageCapture capture;

        const auto state = track(client.fetchNowPlaying());
        QTRY_VERIFY(state->done);
        QCOMPARE(state->error, error);
        QVERIFY(!state->value);
        // With nothing captured the index is -1, for which value() gives an empty string where
        // plain indexing would be out of range.
        const QString last = capture.lines().value(capture.lines().size() - 1);
        // Sections 0 to 2, split at spaces, are "[metadata] rds request"; the address after them
        // is cut off. Other rows compare the whole line.
        QCOMPARE(lastLine == "request" ? last.section(' ', 0, 2) : last,
                 lastLine == "request" ? QStringLiteral("[metadata] rds request") : lastLine);
    }

    void nowPlayingCharsets_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("bodyStart");
        QTest::addColumn<QByteArray>("title");
        QTest::addColumn<QString>("expected");
        const QByteArray polish = QStringLiteral("Zażółć gęślą jaźń").toUtf8();
        const QByteArray byteOrderMark("\xEF\xBB\xBF");
        QTest::newRow("json without charset is utf-8")
            << QByteArray("application/json") << QByteArray() << polish
            << QStringLiteral("Zażółć gęślą jaźń");
        // These bytes spell Polish letters in windows-1250, but without a charset each byte is
        // taken as the Latin-1 character of the same number.
        QTest::newRow("other type without charset is latin-1")
            << QByteArray("text/plain") << QByteArray() << QByteArray("Za\xBF\xF3\xB3\xE6")
            << QStringLiteral("Za¿ó³æ");
        // The two bytes are one letter in UTF-8; read as Latin-1 they come out as two characters.
        QTest::newRow("no content type is latin-1")
            << QByteArray() << QByteArray() << QByteArray("\xC5\xBC") << QStringLiteral("Å¼");
        // The letter d is written as \x64 because a plain d is a hex digit and would be read as
        // part of the \xF3 escape before it.
        QTest::newRow("windows-1250")
            << QByteArray("application/json; charset=windows-1250") << QByteArray()
            << QByteArray("\xA3\xF3\x64\x9F") << QStringLiteral("Łódź");
        // The mark has to be taken off before parsing, since JSON text cannot start with it.
        QTest::newRow("byte-order mark before json")
            << QByteArray("application/json") << byteOrderMark << polish
            << QStringLiteral("Zażółć gęślą jaźń");
        QTest::newRow("byte-order mark before json naming utf-8")
            << QByteArray("application/json; charset=UTF-8") << byteOrderMark << polish
            << QStringLiteral("Zażółć gęślą jaźń");
        // The mark outweighs the Latin-1 default that otherwise holds for a missing content type.
        QTest::newRow("byte-order mark without a content type is utf-8")
            << QByteArray() << byteOrderMark << polish << QStringLiteral("Zażółć gęślą jaźń");
        QTest::newRow("byte-order mark of another type without charset is utf-8")
            << QByteArray("text/html") << byteOrderMark << polish
            << QStringLiteral("Zażółć gęślą jaźń");
    }
    void nowPlayingCharsets() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, bodyStart);
        QFETCH(QByteArray, title);
        QFETCH(QString, expected);
        TestHttpServer server;
        QVERIFY(server.listen());
        // The title bytes go in unescaped and in the row's own encoding, so decoding the whole
        // body is what is tested.
        Route route = Route::fixed(bodyStart + "{\"title\":\"" + title + "\",\"author\":\"B\"}");
        // An empty column means no header is added, which is a different case from a header with
        // an empty value.
        if (!contentType.isEmpty()) {
            route.withHeader("Content-Type", contentType);
        }
        server.setRoute("/player/getRds", route);
        RequestSpacing spacing(0ms);
        ManualClock clock;
        RadioMetadataClient client(configFor(server), clock, spacing);

        const auto state = track(client.fetchNowPlaying());
        QTRY_VERIFY(state->done);
        QCOMPARE(state->error, QString());
        QCOMPARE(state->value->title(), expected);
    }

    void lateAnswerIsDropped() {
        TestHttpServer server;
        QVERIFY(server.listen());
        Route slow = json(R"({"title":"S","author":"B"})");
        // Real milliseconds, not the manual clock's: they leave time to run the clock past the
        // deadline before the headers come.
        slow.headerDelayMs = 200;
        server.setRoute("/player/getRds", slow);
        ManualClock clock;
        RequestSpacing spacing(0ms);
        RadioMetadataClient client(configFor(server), clock, spacing);
        MessageCapture capture;

        const auto state = track(client.fetchNowPlaying());
        // The clock must not move before the request is out, so the test first waits for the
        // server to see it.
        QTRY_COMPARE(server.requests().size(), 1);
        clock.advance(RadioMetadataClient::nowPlayingTimeout);
        // A plain check is enough, because the time-out ends the task within advance(), without
        // another turn of the event loop.
        QVERIFY(state->done);
        QVERIFY(state->error.startsWith("MetadataException: no complete answer within 5000 ms"));
        // The answer still arrives and finishes its reply, and nobody hears of it.
        QTRY_VERIFY(client.httpClient()->findChildren<QNetworkReply*>().isEmpty());
        QVERIFY(!state->value);
        // Only the request line: the answer that came too late is not logged as a response.
        QCOMPARE(capture.lines().size(), 1);
    }

    void timedOutRequestIsAbortedAtTheLateLimit() {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.setRoute(
            "/player/getRds",
            json(R"({"title":"S","author":"B"})").withFault(TestHttpServer::Fault::Stall, 5));
        ManualClock clock;
        RequestSpacing spacing(0ms);
        RadioMetadataClient client(configFor(server), clock, spacing);
        MessageCapture capture;

        const auto state = track(client.fetchNowPlaying());
        QTRY_COMPARE(server.requests().size(), 1);
        // One millisecond short of the limit, then exactly on it: 4999 + 1 = 5000.
        clock.advance(4999ms);
        QVERIFY(!state->done);
        clock.advance(1ms);
        QVERIFY(state->done);
        QCOMPARE(state->error, "MetadataException: no complete answer within 5000 ms: " +
                                   server.url("/player/getRds").toString());
        // Not aborted at the deadline: the connection stays until the late-answer limit.
        QCOMPARE(server.openConnectionCount(), 1);
        clock.advance(HttpExchange::lateAnswerLimit);
        // The clock has already moved, but the server learns of the closed connection only through
        // the event loop, so this has to wait.
        QTRY_COMPARE(server.openConnectionCount(), 0);
        QCOMPARE(capture.lines().size(), 1);  // the request line only
    }

    void closeFailsOpenAndLaterRequests() {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.setRoute("/player/getRds", json("{}").withFault(TestHttpServer::Fault::Stall, 0));
        ManualClock clock;
        RequestSpacing spacing(0ms);
        RadioMetadataClient client(configFor(server), clock, spacing);

        const auto open = track(client.fetchNowPlaying());
        QTRY_COMPARE(server.requests().size(), 1);
        // Closing ends the request still in flight at once, with a failure and not with an empty
        // result. The server also sees its connection go.
        client.close();
        QVERIFY(open->done);
        QVERIFY2(open->error.startsWith("MetadataException: request failed: "),
                 qPrintable(open->error));
        QTRY_COMPARE(server.openConnectionCount(), 0);

        // A closed client refuses without sending anything, so this task is done before the event
        // loop runs again.
        const auto later = track(client.fetchNowPlaying());
        QVERIFY(later->done);
        QCOMPARE(later->error, QStringLiteral("MetadataException: metadata client is closed"));
        const auto cover = track(client.fetchCoverArt(editionRecord));
        QTRY_VERIFY(cover->done);
        QCOMPARE(cover->error, QStringLiteral("MetadataException: metadata client is closed"));
        // Still the single request from before close(); neither later call reached the server.
        QCOMPARE(server.requests().size(), 1);
    }

    void endlessBodyIsRefused() {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.setRoute("/player/getRds", Route::paced(64 * 1024 * 1024, 1024 * 1024, "{\"a\":1}")
                                              .withHeader("Content-Type", "application/json"));
        RequestSpacing spacing(0ms);
        ManualClock clock;
        RadioMetadataClient client(configFor(server), clock, spacing);

        const auto state = track(client.fetchNowPlaying());
        // Given more than the usual five seconds, since over two mebibytes have to pass before the
        // refusal.
        QTRY_VERIFY_WITH_TIMEOUT(state->done, 20000);
        QCOMPARE(
            state->error,
            QStringLiteral("MetadataException: RDS payload larger than 2097152 bytes refused"));
        // Refusing also drops the connection, so the rest of the body is not read to its end.
        QTRY_COMPARE(server.openConnectionCount(), 0);
    }

    // With nothing found anywhere, all four searches run: MusicBrainz with the edition and without
    // it, then the cover service in the same way. Finding no cover is a normal result, not an
    // error.
    void coverLookupAsksFourTimesInOrder() {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.setRoute("/ws/2/release", json(noReleases));
        server.setRoute("/covers.php", json("[]"));
        ManualClock clock;
        RequestSpacing spacing(0ms);
        RadioMetadataClient client(configFor(server), clock, spacing);
        MessageCapture capture;

        const auto state = track(client.fetchCoverArt(editionRecord));
        QTRY_VERIFY(state->done);
        QCOMPARE(state->error, QString());
        // Two layers: the outer value says the task finished with a result, the inner one is empty
        // because there is no cover.
        QCOMPARE(*state->value, std::optional<CoverArt>());
        QCOMPARE(targets(server), (QStringList{mbEdition, mbPlain, coversEdition, coversPlain}));
        for (const TestHttpServer::Request& request : server.requests()) {
            QCOMPARE(request.header("Accept"), QByteArray("application/json"));
            QCOMPARE(request.header("X-Requested-With"), QByteArray("XMLHttpRequest"));
            QCOMPARE(request.header("User-Agent"), productAgent);
        }
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
        // The same ending stands on each line, so the title with its edition is logged even for
        // the searches that leave the edition out.
        const QString terms =
            QStringLiteral(" | artist=\"AC,DC/X\" title=\"Morning Mix - KOV Cafe 12\"");
        QCOMPARE(coverLines(capture),
                 (QStringList{
                     "[cover-art] musicbrainz-request | " + base + mbEdition + terms,
                     "[cover-art] musicbrainz-response | no releases found" + terms,
                     "[cover-art] musicbrainz-request | " + base + mbPlain + terms,
                     "[cover-art] musicbrainz-response | no releases found" + terms,
                     "[cover-art] request | " + base + coversEdition + terms,
                     "[cover-art] response | empty payload" + terms,
                     "[cover-art] request | " + base + coversPlain + terms,
                     "[cover-art] response | empty payload" + terms,
                 }));
    }

    void firstFindEndsTheLookup_data() {
        QTest::addColumn<QList<Route>>("musicBrainz");
        QTest::addColumn<QList<Route>>("covers");
        QTest::addColumn<QStringList>("expectedTargets");
        QTest::addColumn<QString>("imageUrl");  // "/..." is relative to the test server
        // The id in the middle comes from the release in `oneRelease`.
        const QString art = coverArtArchive + "/release/abc-123/front-500";
        // The cover service has an answer ready as well, but the single expected target shows it
        // is not asked.
        QTest::newRow("musicbrainz, base title")
            << QList<Route>{json(oneRelease)} << QList<Route>{json(oneCover)}
            << QStringList{mbEdition} << art;
        QTest::newRow("musicbrainz, without the edition")
            << QList<Route>{json(noReleases), json(oneRelease)} << QList<Route>{json(oneCover)}
            << QStringList{mbEdition, mbPlain} << art;
        // An HTTP error from MusicBrainz does not end the lookup. The one queued route stays, so
        // both titles get the 503 and the third request goes to the cover service.
        QTest::newRow("cover service, base title")
            << QList<Route>{Route::error(503, "Busy")} << QList<Route>{json(oneCover)}
            << QStringList{mbEdition, mbPlain, coversEdition} << "/c/m.jpg";
        // An answer that is not JSON counts as nothing found, so the search goes on with the
        // shorter title.
        QTest::newRow("cover service, without the edition")
            << QList<Route>{json(noReleases)}
            << QList<Route>{Route::fixed("<html>"), json(oneCover)}
            << QStringList{mbEdition, mbPlain, coversEdition, coversPlain} << "/c/m.jpg";
    }
    void firstFindEndsTheLookup() {
        QFETCH(QList<Route>, musicBrainz);
        QFETCH(QList<Route>, covers);
        QFETCH(QStringList, expectedTargets);
        QFETCH(QString, imageUrl);
        CoverLookup lookup(musicBrainz, covers);
        QVERIFY(lookup.listening);
        TestHttpServer& server = lookup.server;

        const auto state = track(lookup.client.fetchCoverArt(editionRecord));
        QTRY_VERIFY(state->done);
        QCOMPARE(state->error, QString());
        // Checks both layers, because an empty inner value would mean no cover and the next line
        // reads through it.
        QVERIFY(state->value && *state->value);
        // The test server's port is not known when the rows are made, so a path is completed only
        // here.
        const QUrl expected = imageUrl.startsWith('/') ? server.url(imageUrl) : QUrl(imageUrl);
        QCOMPARE((*state->value)->imageUrl, expected);
        QCOMPARE(targets(server), expectedTargets);
    }

    void wholeTitleInParenthesesAsksByArtist() {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.setRoute("/ws/2/release", json(noReleases));
        server.setRoute("/covers.php", json("[]"));
        ManualClock clock;
        RequestSpacing spacing(0ms);
        RadioMetadataClient client(configFor(server), clock, spacing);

        // Dropping the bracketed part leaves no title at all, so the searches name only the
        // artist. With no second title to try there are two requests instead of four.
        const NowPlaying record(QStringLiteral("(Jingle)"), QStringLiteral("Band \"X\""), QString(),
                                {});
        const auto state = track(client.fetchCoverArt(record));
        QTRY_VERIFY(state->done);
        QCOMPARE(state->error, QString());
        // The quotes in the artist get a backslash in the MusicBrainz query (%5C%22), where they
        // would otherwise end the quoted phrase. The cover service gets them merely
        // percent-encoded (%22).
        QCOMPARE(
            targets(server),
            (QStringList{"/ws/2/release?query=artist%3A%22Band+%5C%22X%5C%22%22&fmt=json&limit=5",
                         "/covers.php?artist=Band+%22X%22"}));
    }

    void recordWithoutTrackIsSkipped() {
        TestHttpServer server;
        QVERIFY(server.listen());
        ManualClock clock;
        RequestSpacing spacing(0ms);
        RadioMetadataClient client(configFor(server), clock, spacing);
        MessageCapture capture;

        // A name in the artist field without a title does not count as a track.
        const NowPlaying initial(QString(), QStringLiteral("Radio KOV"), QString(), {});
        const auto state = track(client.fetchCoverArt(initial));
        // Nothing is sent, so the task is done before the event loop runs.
        QVERIFY(state->done);
        QCOMPARE(*state->value, std::optional<CoverArt>());
        QCOMPARE(
            capture.lines(),
            QStringList{
                "[cover-art] skip | missing track metadata | artist=\"Radio KOV\" title=\"\""});
        QCOMPARE(server.requests().size(), 0);
    }

    // These failures stop the lookup with an error, unlike the 503 and the non-JSON page above,
    // after which it goes on. The last column is the number of requests the server has seen by
    // then.
    void failureEndsTheLookup_data() {
        QTest::addColumn<QList<Route>>("musicBrainz");
        QTest::addColumn<QList<Route>>("covers");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        // The byte FF cannot occur in UTF-8.
        QTest::newRow("invalid bytes")
            << QList<Route>{json("{\"releases\":[\"\xFF\"]}")} << QList<Route>{json(oneCover)}
            << "MetadataException: body is not valid UTF-8" << 1;
        QTest::newRow("release id of the wrong kind")
            << QList<Route>{json(R"({"releases":[{"id":1}]})")} << QList<Route>{json(oneCover)}
            << "MetadataException: MusicBrainz release id is not text (number)" << 1;
        // Only the start of the message is given, since the rest is the network layer's own
        // wording.
        QTest::newRow("connection reset")
            << QList<Route>{json(noReleases).withFault(TestHttpServer::Fault::Reset, 2)}
            << QList<Route>{json(oneCover)} << "MetadataException: request failed: " << 1;
        // Two MusicBrainz requests find nothing, then the first cover service answer fails: 2 + 1
        // = 3. The second title is not tried.
        QTest::newRow("cover entry of the wrong kind")
            << QList<Route>{json(noReleases)} << QList<Route>{json(R"([[[1,"a",0,1,1,1]]])")}
            << "MetadataException: cover service entry element 0 is not text (number)" << 3;
    }
    void failureEndsTheLookup() {
        QFETCH(QList<Route>, musicBrainz);
        QFETCH(QList<Route>, covers);
        QFETCH(QString, error);
        QFETCH(int, requests);
        CoverLookup lookup(musicBrainz, covers);
        QVERIFY(lookup.listening);
        TestHttpServer& server = lookup.server;

        const auto state = track(lookup.client.fetchCoverArt(editionRecord));
        QTRY_VERIFY(state->done);
        QVERIFY2(state->error.startsWith(error), qPrintable(state->error));
        QCOMPARE(server.requests().size(), requests);
    }

    void timeOutEndsTheLookupBeforeTheCoverService() {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.setRoute("/ws/2/release",
                        json(noReleases).withFault(TestHttpServer::Fault::Stall, 0));
        // This route would deliver a cover; the single request counted at the end shows that it is
        // not reached after a time-out.
        server.setRoute("/covers.php", json(oneCover));
        ManualClock clock;
        RequestSpacing spacing(0ms);
        RadioMetadataClient client(configFor(server), clock, spacing);
        MessageCapture capture;

        const auto state = track(client.fetchCoverArt(editionRecord));
        QTRY_COMPARE(server.requests().size(), 1);
        // The limit here is 10000 ms, twice that of the now-playing request, and is again tested
        // one millisecond short and then exactly.
        clock.advance(9999ms);
        QVERIFY(!state->done);
        clock.advance(1ms);
        QVERIFY(state->done);
        // By default toString() decodes parts of the query for reading, so the fully encoded form
        // is asked for to match the message.
        QCOMPARE(state->error, "MetadataException: no complete answer within 10000 ms: " +
                                   server.url(mbEdition).toString(QUrl::FullyEncoded));
        QCOMPARE(coverLines(capture).size(), 1);  // the first request's line only
        QCOMPARE(server.requests().size(), 1);
    }

    void musicBrainzRequestsAreSpaced() {
        TestHttpServer server;
        QVERIFY(server.listen());
        // The first answer sends the lookup on to its second request, and the stalled second one
        // keeps it open so that its time-out can be measured.
        queueRoutes(
            server, "/ws/2/release",
            {json(noReleases), json(noReleases).withFault(TestHttpServer::Fault::Stall, 0)});
        ManualClock clock;
        RequestSpacing spacing(1000ms);
        RadioMetadataClient client(configFor(server), clock, spacing);
        MessageCapture capture;

        const auto state = track(client.fetchCoverArt(editionRecord));
        // The second request's line is logged before its turn comes, so the log already has three
        // lines while the server has seen one request.
        QTRY_COMPARE(coverLines(capture).size(), 3);  // first request and answer, second request
        clock.advance(999ms);
        // Not yet its turn: a while without a second request shows it.
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), 1);
        // 999 + 1 = 1000 ms after the first request, which is the full spacing.
        clock.advance(1ms);
        QTRY_COMPARE(server.requests().size(), 2);
        // The time-out counts from the send, not from the wait for the turn.
        clock.advance(9999ms);
        // The second request went out at 1000 ms and the clock now stands at 10999 ms. Counted
        // from the start of the wait, the limit would have passed long ago.
        QVERIFY(!state->done);
        clock.advance(1ms);
        QVERIFY(state->done);
        QVERIFY2(state->error.startsWith("MetadataException: no complete answer within 10000 ms"),
                 qPrintable(state->error));
    }

    void spacingKeepsTurnsApart() {
        ManualClock clock;
        RequestSpacing spacing(1000ms);
        // All three ask at the same moment, so their turns fall at 0, 1000 and 2000 ms, and the
        // first does not wait.
        const auto first = track(spacing.waitForTurn(clock));
        const auto second = track(spacing.waitForTurn(clock));
        const auto third = track(spacing.waitForTurn(clock));
        QVERIFY(first->done);
        clock.advance(999ms);
        QVERIFY(!second->done);
        clock.advance(1ms);
        QVERIFY(second->done);
        // Turns are handed out one by one: at 1000 ms only the second is due.
        QVERIFY(!third->done);
        clock.advance(1000ms);
        QVERIFY(third->done);

        // The clock goes from 2000 to 7000 ms, well past the spacing after the last turn, so the
        // next caller passes at once.
        clock.advance(5000ms);
        QVERIFY(track(spacing.waitForTurn(clock))->done);

        // A clock set back by an hour must not hold the next request for an hour.
        ManualClock earlier(clock.now().addSecs(-3600));
        QVERIFY(track(spacing.waitForTurn(earlier))->done);
        // Spacing starts afresh from the earlier clock: the next turn comes 1000 ms later on that
        // clock.
        const auto next = track(spacing.waitForTurn(earlier));
        earlier.advance(1000ms);
        QVERIFY(next->done);
    }
};

QTEST_GUILESS_MAIN(TestMetadataClient)
#include "tst_metadata_client.moc"
