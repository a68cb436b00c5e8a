/*
 * Exercises TestHttpServer over real loopback sockets, with a new server on a free port for each
 * test and data row. Three kinds of client are used: QNetworkAccessManager for ordinary requests,
 * TcpClient for exact bytes and timing, and PosixClient where a reset must be told from an orderly
 * close. Server and clients share one thread, so the tests wait with QTRY macros, qWait() or
 * signal spies, which let the event loop run. The helpers at the top cut raw responses into head,
 * body and chunks.
 */
#include "test_http_server.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

using Route = TestHttpServer::Route;
using Fault = TestHttpServer::Fault;

// Test tables keep their cells as meta-type values, which lets a whole Route be a column and be
// fetched again.
Q_DECLARE_METATYPE(TestHttpServer::Route)
Q_DECLARE_METATYPE(TestHttpServer::Fault)

namespace {

constexpr auto kHeadEnd = "\r\n\r\n";

// The head without its terminator; empty as long as the blank line has not arrived.
QByteArray headOf(const QByteArray& wire) {
    const qsizetype end = wire.indexOf(kHeadEnd);
    return end < 0 ? QByteArray() : wire.left(end);
}

QByteArray bodyOf(const QByteArray& wire) {
    const qsizetype end = wire.indexOf(kHeadEnd);
    // The terminator is four bytes long, so the body starts at end + 4.
    return end < 0 ? QByteArray() : wire.mid(end + 4);
}

// Payload of the complete chunks at the front of `wire`.
QByteArray decodeChunks(const QByteArray& wire) {
    // Example: "3\r\nabc\r\n2\r\nde" yields "abc". The first chunk needs 1 + 2 + 3 + 2 = 8 bytes
    // and is there; the second would need 15 but only 13 have arrived.
    QByteArray payload;
    qsizetype pos = 0;
    while (true) {
        const qsizetype lineEnd = wire.indexOf("\r\n", pos);
        if (lineEnd < 0) {
            break;
        }
        bool ok = false;
        const qint64 size = wire.mid(pos, lineEnd - pos).toLongLong(&ok, 16);
        // Stops at the closing zero chunk, at a size line that is not hexadecimal, or at a chunk
        // whose data or trailing CRLF is not all in yet.
        if (!ok || size == 0 || wire.size() < lineEnd + 2 + size + 2) {
            break;
        }
        payload += wire.mid(lineEnd + 2, size);
        pos = lineEnd + 2 + size + 2;
    }
    return payload;
}

// Body of a raw response so far, with chunk framing removed.
QByteArray decodedBodyOf(const QByteArray& wire) {
    const QByteArray body = bodyOf(wire);
    // Looks for the exact spelling the server writes. A response with a length or with no framing
    // header is returned as it is.
    return headOf(wire).contains("Transfer-Encoding: chunked") ? decodeChunks(body) : body;
}

// Size of the complete Content-Length response at the front of `buffer`; 0 until all of it is in,
// and 0 forever if stray bytes precede it.
qsizetype completeResponseSize(const QByteArray& buffer, bool headOnly = false) {
    const qsizetype end = buffer.indexOf(kHeadEnd);
    // A buffer that begins with leftovers of an earlier response does not match, so surplus body
    // bytes make the waiting test time out instead of passing unnoticed.
    if (end < 0 || !buffer.startsWith("HTTP/1.1 ")) {
        return 0;
    }
    qsizetype length = 0;
    for (const QByteArray& line : buffer.left(end).split('\n')) {
        // A HEAD response announces a length but carries no body, so the header is skipped for it.
        // The prefix is 15 characters long; trimming removes the space and the CR left by the
        // split.
        if (!headOnly && line.toLower().startsWith("content-length:")) {
            length = line.mid(15).trimmed().toLongLong();
        }
    }
    // For "HTTP/1.1 200 OK", "Content-Length: 2" and the body "ok", end is 34 and the size is 34 +
    // 4 + 2 = 40. Without a length header the response counts as complete after its head.
    return buffer.size() < end + 4 + length ? 0 : end + 4 + length;
}

// Removes that response from `buffer` and returns its body.
QByteArray takeResponse(QByteArray& buffer, bool headOnly = false) {
    // The size is 0 for an incomplete response, in which case nothing is removed and the result is
    // empty; callers therefore wait for completeness first. Bytes of a following response stay in
    // the buffer.
    const qsizetype size = completeResponseSize(buffer, headOnly);
    const QByteArray body = bodyOf(buffer.left(size));
    buffer.remove(0, size);
    return body;
}

// Shows exactly what the server puts on the wire.
class TcpClient {
public:
    explicit TcpClient(quint16 port) {
        // Data is collected whenever the event loop runs, so tests only need to look at received.
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                         [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    // May be called straight after construction: Qt holds the bytes until the connection is up.
    void send(const QByteArray& data) { socket.write(data); }
    bool isConnected() const { return socket.state() == QAbstractSocket::ConnectedState; }

    QByteArray received;  // declared first so it outlives the socket's last signals
    QTcpSocket socket;
};

// A plain socket, because Qt reports a reset exactly like an orderly close.
class PosixClient {
public:
    // Connects in blocking mode, which works on the server's own thread because the kernel
    // completes the handshake for a listening socket before the server accepts it. The socket then
    // becomes non-blocking, so that poll() cannot hold up the event loop the server needs.
    explicit PosixClient(quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected =
            ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
    }
    ~PosixClient() { ::close(m_fd); }
    // The object owns its descriptor; a copy would close it a second time.
    PosixClient(const PosixClient&) = delete;
    PosixClient& operator=(const PosixClient&) = delete;

    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test program.
    void send(QByteArrayView data) { ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL); }

    // Reads whatever has arrived; true once the connection has ended, cleanly or not.
    bool poll() {
        char buffer[16384];
        while (!ended) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, n);
            } else if (n == 0) {
                // Zero bytes means the peer closed in an orderly way, so error keeps its 0.
                ended = true;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Nothing more to read at the moment; the connection is still open.
                break;
            } else if (errno != EINTR) {
                // An interrupted call is simply repeated by the loop. Any other error ends the
                // connection, and its errno tells a reset from a close.
                error = errno;
                ended = true;
            }
        }
        return ended;
    }

    // Reads before it counts, so a QTRY macro that evaluates it repeatedly also drains the socket.
    // That lets a server with a full send queue make progress.
    qsizetype bodyBytes() {
        poll();
        return decodedBodyOf(received).size();
    }

    bool connected = false;
    QByteArray received;
    bool ended = false;
    int error = 0;  // errno that ended the connection; 0 for an orderly close

private:
    int m_fd;
};

// Repeats the pattern and cuts it: "abc" with length 7 gives "abcabca". The pattern must not be
// empty when length is positive, or the loop would not end.
QByteArray patternBytes(const QByteArray& pattern, qint64 length) {
    QByteArray out;
    while (out.size() < length) {
        out += pattern;
    }
    return out.left(length);
}

}  // namespace

// Qt Test runs the private slots in order, once for each row of the matching _data slot where
// there is one, with init() and cleanup() around each run.
class TestHttpServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void recordsRequests_data();
    void recordsRequests();
    void recordsBodyArrivingLate();
    void responses_data();
    void responses();
    void responseHeadOnWire_data();
    void responseHeadOnWire();
    void pacedBodyFollowsRate_data();
    void pacedBodyFollowsRate();
    void pacedGeneratorEndsStream();
    void pacedStartsWhereTheRouteSays_data();
    void pacedStartsWhereTheRouteSays();
    void faultsAfterBodyBytes_data();
    void faultsAfterBodyBytes();
    void headerDelayHoldsResponse();
    void keepAlive_data();
    void keepAlive();
    void pipelinedRequestsAnsweredInOrder();
    void routeReplacedAtRunTime();
    void manyConcurrentConnections();
    void destroyingServerDropsClients();

private:
    // The caller owns the reply. Held in a local variable, it is deleted before cleanup() destroys
    // the manager, which is its QObject parent.
    std::unique_ptr<QNetworkReply> get(const QString& pathAndQuery) {
        return std::unique_ptr<QNetworkReply>(
            m_nam->get(QNetworkRequest(m_server->url(pathAndQuery))));
    }

    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

void TestHttpServerTest::initTestCase() {
    // Keeps a proxy configured on the machine from being used for the loopback requests.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

// A fresh server gives each row an empty request log, no routes and its own port, so rows cannot
// influence one another.
void TestHttpServerTest::init() {
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->listen());
    QVERIFY(m_server->port() != 0);
    m_nam = std::make_unique<QNetworkAccessManager>();
}

void TestHttpServerTest::cleanup() {
    // The client side goes first, so its connections are closed while the server still exists.
    m_nam.reset();
    m_server.reset();
}

void TestHttpServerTest::recordsRequests_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("pathAndQuery");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");

    // The escaped space has to come back undecoded in the recorded target, while the path used for
    // routing ends before the question mark.
    QTest::newRow("get with query")
        << QByteArray("GET") << "/info?station=1&name=a%20b" << QByteArray("/info") << QByteArray();
    QTest::newRow("post with body")
        << QByteArray("POST") << "/vote" << QByteArray("/vote") << QByteArray(R"({"station":1})");
    // At 300000 bytes the body is meant to arrive in pieces, which exercises the repeated
    // takeBody() updates of one log entry.
    QTest::newRow("body spanning many reads")
        << QByteArray("PUT") << "/upload" << QByteArray("/upload")
        << patternBytes("0123456789abcdef", 300000);
}

void TestHttpServerTest::recordsRequests() {
    QFETCH(QByteArray, method);
    QFETCH(QString, pathAndQuery);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);

    // Registered under the path without its query, which is what the server looks up.
    m_server->setRoute(path, Route::fixed("done").withHeader("Content-Type", "text/plain"));
    QSignalSpy received(m_server.get(), &TestHttpServer::requestReceived);

    QNetworkRequest request(m_server->url(pathAndQuery));
    request.setHeader(QNetworkRequest::UserAgentHeader, "KovStation-Test/1.0");
    request.setRawHeader("X-Station-Id", "42");
    std::unique_ptr<QNetworkReply> reply(m_nam->sendCustomRequest(request, method, body));
    QTRY_VERIFY(reply->isFinished());

    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(reply->rawHeader("Content-Length"), QByteArray("4"));
    QCOMPARE(reply->readAll(), QByteArray("done"));

    // One signal per request, however many reads the body took; its argument is the index in
    // requests().
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toInt(), 0);
    QCOMPARE(m_server->requests().size(), 1);
    const TestHttpServer::Request recorded = m_server->requests().at(0);
    QCOMPARE(recorded.method, method);
    QCOMPARE(recorded.target, pathAndQuery.toUtf8());
    QCOMPARE(recorded.path, path);
    QCOMPARE(recorded.version, QByteArray("HTTP/1.1"));
    // The lookup uses a different case from the header as sent, here and for the station id.
    QCOMPARE(recorded.header("user-agent"), QByteArray("KovStation-Test/1.0"));
    QCOMPARE(recorded.header("X-STATION-ID"), QByteArray("42"));
    // An absent header has to be null, not merely empty.
    QVERIFY(recorded.header("X-Absent").isNull());
    QVERIFY(recorded.bodyComplete);
    QCOMPARE(recorded.body.size(), body.size());
    QCOMPARE(recorded.body, body);

    m_server->clearRequests();
    QVERIFY(m_server->requests().isEmpty());
}

void TestHttpServerTest::recordsBodyArrivingLate() {
    m_server->setRoute("/vote", Route::fixed("ok"));
    TcpClient client(m_server->port());
    // Announces ten body bytes but sends five, which leaves the server waiting in the body state.
    client.send("POST /vote HTTP/1.1\r\nHost: test\r\nContent-Length: 10\r\n\r\nhello");

    // The head is recorded while the body is still incomplete, and nothing is answered yet.
    QTRY_COMPARE(m_server->requests().size(), 1);
    QTRY_COMPARE(m_server->requests().at(0).body, QByteArray("hello"));
    QVERIFY(!m_server->requests().at(0).bodyComplete);
    // A route is answered only when the whole request body is in.
    QVERIFY(client.received.isEmpty());

    client.send("world");
    // The entry logged with the head is updated in place, so the index stays 0 and no second entry
    // appears.
    QTRY_VERIFY(m_server->requests().at(0).bodyComplete);
    QCOMPARE(m_server->requests().at(0).body, QByteArray("helloworld"));
    QTRY_VERIFY(completeResponseSize(client.received) > 0);
    QCOMPARE(takeResponse(client.received), QByteArray("ok"));

    // Clearing while a body is in flight must not resurrect the old entry.
    client.send("POST /vote HTTP/1.1\r\nHost: test\r\nContent-Length: 4\r\n\r\nab");
    // The first request is still in the log, so the second one on the same connection makes two.
    QTRY_COMPARE(m_server->requests().size(), 2);
    // The connection still remembers index 1 and the old generation. When "cd" completes the body,
    // its update is discarded, yet the response is sent as usual.
    m_server->clearRequests();
    client.send("cd");
    QTRY_VERIFY(completeResponseSize(client.received) > 0);
    takeResponse(client.received);
    QVERIFY(m_server->requests().isEmpty());
}

void TestHttpServerTest::responses_data() {
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("pathAndQuery");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("chunked");

    // The length is not a multiple of the chunk size: 10007 bytes in chunks of 1000 make ten full
    // chunks and one of 7.
    const QByteArray large = patternBytes("The quick brown fox. ", 10007);

    QTest::newRow("fixed") << Route::fixed("hello") << "/r" << 200 << QByteArray("hello") << false;
    QTest::newRow("empty fixed") << Route::fixed({}) << "/r" << 200 << QByteArray() << false;
    QTest::newRow("query ignored for routing")
        << Route::fixed("hello") << "/r?x=1" << 200 << QByteArray("hello") << false;
    // The route is registered under "/r" only, and paths are matched whole, so "/r/other" gets the
    // built-in 404.
    QTest::newRow("unknown path") << Route::fixed("hello") << "/r/other" << 404
                                  << QByteArray("404 Not Found\n") << false;
    QTest::newRow("error status") << Route::error(503, "Service Unavailable") << "/r" << 503
                                  << QByteArray("503 Service Unavailable\n") << false;
    QTest::newRow("chunked, many chunks")
        << Route::chunked(large, 1000) << "/r" << 200 << large << true;
    // A chunk size larger than the body gives a single chunk of 5 bytes.
    QTest::newRow("chunked, one chunk")
        << Route::chunked("short", 4096) << "/r" << 200 << QByteArray("short") << true;
}

void TestHttpServerTest::responses() {
    QFETCH(Route, route);
    QFETCH(QString, pathAndQuery);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, chunked);

    m_server->setRoute("/r", route);
    const auto reply = get(pathAndQuery);
    QTRY_VERIFY(reply->isFinished());

    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    // The network manager has already removed the chunk framing here, so both modes compare
    // against the plain body.
    QCOMPARE(reply->readAll(), body);
    if (chunked) {
        QCOMPARE(reply->rawHeader("Transfer-Encoding"), QByteArray("chunked"));
        // A chunked response must not announce a length as well.
        QVERIFY(!reply->hasRawHeader("Content-Length"));
    } else {
        QCOMPARE(reply->rawHeader("Content-Length"), QByteArray::number(body.size()));
    }
}

void TestHttpServerTest::responseHeadOnWire_data() {
    QTest::addColumn<Route>("route");
    QTest::addColumn<QByteArray>("head");

    QTest::newRow("defaults") << Route::fixed("abc")
                              << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3");
    // Built in a lambda because statusLine has no chaining setter. A paced route adds no framing
    // header, so the head ends with the route's own headers.
    QTest::newRow("icy status line") << [] {
        Route route = Route::paced(8000, 0, "x")
                          .withHeader("icy-name", "Test FM")
                          .withHeader("icy-metaint", "8192");
        route.statusLine = "ICY 200 OK";
        return route;
    }() << QByteArray("ICY 200 OK\r\nicy-name: Test FM\r\nicy-metaint: 8192");
    QTest::newRow("route headers in order before framing")
        << Route::fixed("abc").withHeader("Content-Type", "audio/mpeg").withHeader("X-B", "2")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nX-B: 2\r\nContent-Length: 3");
    // The announced 10 does not match the three body bytes; the server must neither correct it nor
    // add a second length.
    QTest::newRow("route's own length wins")
        << Route::fixed("abc").withHeader("Content-Length", "10")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10");
    // The length of 10 is that of the generated body: "302 Found" has nine characters, plus the
    // newline.
    QTest::newRow("status and reason")
        << Route::error(302, "Found").withHeader("Location", "/elsewhere")
        << QByteArray(
               "HTTP/1.1 302 Found\r\nContent-Type: text/plain\r\nLocation: /elsewhere\r\n"
               "Content-Length: 10");
}

void TestHttpServerTest::responseHeadOnWire() {
    QFETCH(Route, route);
    QFETCH(QByteArray, head);

    m_server->setRoute("/r", route);
    TcpClient client(m_server->port());
    client.send("GET /r HTTP/1.1\r\nHost: test\r\n\r\n");
    QTRY_VERIFY(client.received.contains(kHeadEnd));
    // Compares the complete head byte for byte, so an extra header or a different order fails the
    // row.
    QCOMPARE(headOf(client.received), head);
}

void TestHttpServerTest::pacedBodyFollowsRate_data() {
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<qint64>("burst");

    QTest::newRow("burst then rate") << qint64(8000) << qint64(1000);
    QTest::newRow("no burst") << qint64(16000) << qint64(0);
    // The burst alone exceeds what the rate would deliver in the half second measured: 6000 bytes
    // at once, then about 2000 more.
    QTest::newRow("burst larger than a second") << qint64(4000) << qint64(6000);
}

void TestHttpServerTest::pacedBodyFollowsRate() {
    QFETCH(qint64, rate);
    QFETCH(qint64, burst);

    const QByteArray pattern = "0123456789";
    m_server->setRoute("/stream", Route::paced(rate, burst, pattern));
    // Started before the client connects, so the elapsed time covers at least as much as the
    // server's own clock.
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    TcpClient client(m_server->port());
    client.send("GET /stream HTTP/1.1\r\nHost: test\r\n\r\n");
    QTest::qWait(500);
    // Taken after the wait and with no event processing in between, so the bytes in received all
    // arrived within this time.
    const qint64 elapsedMs = sinceRequest.elapsed();
    const QByteArray body = bodyOf(client.received);

    // The server's clock starts after ours, so it can never be ahead of this schedule; the lower
    // bound only allows for the server lagging behind it.
    const qint64 scheduled = burst + rate * elapsedMs / 1000;
    QVERIFY2(body.size() <= scheduled,
             qPrintable(QStringLiteral("%1 > %2").arg(body.size()).arg(scheduled)));
    // Half the nominal rate is accepted. With a burst of 1000, 8000 bytes per second and 500 ms,
    // the body must lie between 3000 and 5000 bytes.
    QVERIFY2(body.size() >= burst + rate * elapsedMs / 2000,
             qPrintable(QStringLiteral("%1 bytes after %2 ms").arg(body.size()).arg(elapsedMs)));
    // Checks that the pattern runs on without a gap or repeat across the separate ticks.
    QCOMPARE(body, patternBytes(pattern, body.size()));
    QVERIFY(!headOf(client.received).contains("Content-Length"));
    // The stream has no end of its own, so the connection must still be open.
    QVERIFY(client.isConnected());
    QCOMPARE(m_server->openConnectionCount(), 1);
}

void TestHttpServerTest::pacedGeneratorEndsStream() {
    Route route = Route::paced(64000, 1000);
    route.generator = [](qint64 offset, qint64 length) {
        QByteArray out;
        // Produces nothing from offset 3000 on. The call that crosses this point returns fewer
        // bytes than requested, which the server takes as the end of the body.
        for (qint64 i = offset; i < std::min<qint64>(offset + length, 3000); ++i) {
            out += char('a' + i % 26);
        }
        return out;
    };
    m_server->setRoute("/finite", route);
    TcpClient client(m_server->port());
    client.send("GET /finite HTTP/1.1\r\nHost: test\r\n\r\n");

    // After the burst of 1000, the other 2000 bytes take about 31 ms at this rate; then the server
    // closes.
    QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
    QByteArray expected;
    for (int i = 0; i < 3000; ++i) {
        expected += char('a' + i % 26);
    }
    QCOMPARE(bodyOf(client.received), expected);
    // The server forgets the connection only when its own socket reports the disconnection, hence
    // the wait.
    QTRY_COMPARE(m_server->openConnectionCount(), 0);
}

void TestHttpServerTest::pacedStartsWhereTheRouteSays_data() {
    QTest::addColumn<Route>("route");
    QTest::addColumn<bool>("seeded");
    const QByteArray pattern = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Has no pattern, so the span of its random starts cannot be derived from a body length and is
    // given as 5000 below.
    Route generated = Route::paced(64000, 400);
    generated.generator = [](qint64 offset, qint64 length) {
        QByteArray out;
        for (qint64 i = offset; i < offset + length; ++i) {
            out += char('A' + i % 23);
        }
        return out;
    };
    // Offset 13 in the 36-character pattern is "d", so the body begins "defgh" and wraps round to
    // "0" after "z".
    QTest::newRow("fixed offset") << Route::paced(64000, 400, pattern).startingAt(13) << false;
    // No span is given, so starts are drawn from the pattern's length, 0 to 35.
    QTest::newRow("seeded, over the pattern")
        << Route::paced(64000, 400, pattern).startingAtRandom(7) << true;
    QTest::newRow("seeded, over a span of a generator")
        << Route(generated).startingAtRandom(11, 5000) << true;
    // The fault counts bytes sent, not the position in the pattern: 100 bytes arrive wherever the
    // response began.
    QTest::newRow("seeded, with a fault counted from the start")
        << Route::paced(64000, 400, pattern).startingAtRandom(3).withFault(Fault::Close, 100)
        << true;
}

void TestHttpServerTest::pacedStartsWhereTheRouteSays() {
    // A live mount's listener joins wherever the source is: each connection has its own start,
    // the body runs on from there, and the same seed gives the same starts again.
    QFETCH(Route, route);
    QFETCH(bool, seeded);
    // The expected bytes [start, start + length), taken from the generator itself or by repeating
    // the pattern up to the end and cutting off the front.
    const auto bodyAt = [&](qint64 start, qint64 length) {
        return route.generator ? route.generator(start, length)
                               : patternBytes(route.body, start + length).mid(start);
    };
    const auto startsOn = [&](TestHttpServer& server) {
        QList<qint64> starts;
        // Setting the route also rewinds its draws to the seed, so each call of this lambda sees
        // the sequence from its beginning.
        server.setRoute("/live", route);
        // Empties the log so that entry i belongs to the i-th client of the loop below.
        server.clearRequests();
        // One client at a time: the next connects only after the previous one has its data, which
        // fixes the order in which starts are drawn.
        for (int i = 0; i < 6; ++i) {
            TcpClient client(server.port());
            client.send("GET /live HTTP/1.1\r\nHost: test\r\n\r\n");
            // 400 is the initial burst of the routes in the table, so it is due immediately; a
            // closing fault allows only its own 100 bytes.
            const qint64 expected = route.fault == Fault::Close ? route.faultAfter : 400;
            if (!QTest::qWaitFor([&] { return bodyOf(client.received).size() >= expected; })) {
                // QVERIFY returns without a value and cannot be used in this lambda. An empty list
                // reports the failure through the size check in the caller.
                return QList<qint64>{};
            }
            const qint64 start = server.requests().value(i).bodyStart;
            // A paced stream keeps running, so more than the expected bytes may already be there.
            const QByteArray body = bodyOf(client.received).left(expected);
            if (body != bodyAt(start, expected)) {
                qWarning() << "connection" << i << "starting at" << start << "got" << body;
                return QList<qint64>{};
            }
            starts << start;
        }
        return starts;
    };

    const QList<qint64> starts = startsOn(*m_server);
    QCOMPARE(starts.size(), 6);
    // The same rule the server applies: an explicit span, otherwise the pattern's length.
    const qint64 span = route.startSpan > 0 ? route.startSpan : route.body.size();
    for (const qint64 start : starts) {
        QVERIFY2(seeded ? start >= 0 && start < span : start == route.startOffset,
                 qPrintable(QString::number(start)));
    }
    if (seeded) {
        // Individual starts may coincide by chance, so only all six being equal counts as a
        // failure.
        QVERIFY2(QSet<qint64>(starts.begin(), starts.end()).size() > 1,
                 "every connection started at the same offset");
        // A separate server with the same seed has to reproduce the sequence, which shows that it
        // does not depend on the port or on earlier use.
        TestHttpServer again;
        QVERIFY(again.listen());
        QCOMPARE(startsOn(again), starts);
    }
}

void TestHttpServerTest::faultsAfterBodyBytes_data() {
    QTest::addColumn<Route>("route");
    QTest::addColumn<QByteArray>("expectedBody");

    // Not a multiple of the chunk size, so the fault falls inside the third chunk, which is sent
    // with 500 bytes instead of 1000.
    constexpr qint64 kAfter = 2500;
    // Much longer than kAfter, since a fault fires only if the body goes beyond it.
    const QByteArray body = patternBytes("abcdefghijklmnopqrstuvwxyz", 100000);
    const QByteArray pattern = "0123456789";
    const QList<std::pair<const char*, Fault>> faults = {
        {"stall", Fault::Stall}, {"reset", Fault::Reset}, {"close", Fault::Close}};
    for (const auto& [name, fault] : faults) {
        QTest::addRow("fixed %s", name)
            << Route::fixed(body).withFault(fault, kAfter) << body.left(kAfter);
        QTest::addRow("chunked %s", name)
            << Route::chunked(body, 1000).withFault(fault, kAfter) << body.left(kAfter);
        // At 200000 bytes per second the 2500 bytes are due after 12.5 ms, so the fault fires
        // within the first few ticks.
        QTest::addRow("paced %s", name) << Route::paced(200000, 0, pattern).withFault(fault, kAfter)
                                        << patternBytes(pattern, kAfter);
    }
    // More than the socket buffers hold, so the reset has to wait for the client to catch up.
    const QByteArray large = patternBytes("abcdefghijklmnopqrstuvwxyz", 16 << 20);
    // 8 MiB of a 16 MiB body have to arrive complete before the reset, although the client reads
    // them only while it polls.
    QTest::newRow("reset after more than fits in socket buffers")
        << Route::fixed(large).withFault(Fault::Reset, 8 << 20) << large.left(8 << 20);
    // The head must still arrive: a reset sent too early would discard it together with the
    // connection.
    QTest::newRow("reset right after head")
        << Route::fixed(body).withFault(Fault::Reset, 0) << QByteArray();
}

void TestHttpServerTest::faultsAfterBodyBytes() {
    QFETCH(Route, route);
    QFETCH(QByteArray, expectedBody);

    m_server->setRoute("/f", route);
    // TcpClient would not do here, because the expected outcome includes the errno with which the
    // connection ended.
    PosixClient client(m_server->port());
    QVERIFY(client.connected);
    client.send("GET /f HTTP/1.1\r\nHost: test\r\n\r\n");

    switch (route.fault) {
        case Fault::Stall:
            QTRY_COMPARE(client.bodyBytes(), expectedBody.size());
            // Reaching the expected size does not yet show a stall; the count has to stay the same
            // over this pause.
            QTest::qWait(300);
            QCOMPARE(client.bodyBytes(), expectedBody.size());
            QVERIFY(!client.ended);
            QCOMPARE(m_server->openConnectionCount(), 1);
            m_server->closeAllConnections();
            // No wait is needed: connections leave the server's list during the call, and only the
            // deletion of the objects is deferred.
            QCOMPARE(m_server->openConnectionCount(), 0);
            QTRY_VERIFY(client.poll());
            break;
        case Fault::Reset:
            // True only once the connection has ended, so the bytes that arrived before the reset
            // have been collected by then.
            QTRY_VERIFY(client.poll());
            QCOMPARE(client.error, ECONNRESET);
            break;
        case Fault::Close:
        case Fault::None:
            QTRY_VERIFY(client.poll());
            // An orderly close ends the read with zero bytes and leaves no errno.
            QCOMPARE(client.error, 0);
            break;
    }
    QVERIFY(headOf(client.received).startsWith("HTTP/1.1 200 OK"));
    // Common to all the faults: exactly the promised body bytes, neither fewer nor more, with
    // chunk framing removed.
    QCOMPARE(decodedBodyOf(client.received), expectedBody);
    QTRY_COMPARE(m_server->openConnectionCount(), 0);
}

void TestHttpServerTest::headerDelayHoldsResponse() {
    Route route = Route::fixed("late");
    route.headerDelayMs = 800;
    m_server->setRoute("/slow", route);
    QSignalSpy received(m_server.get(), &TestHttpServer::requestReceived);
    TcpClient client(m_server->port());
    client.send("GET /slow HTTP/1.1\r\nHost: test\r\n\r\n");

    // Starts the observation from the moment the request is known to have arrived, so connection
    // time does not count towards the delay.
    QVERIFY(received.wait());
    // 150 ms is well inside the 800 ms delay, which leaves room for a slow machine before the
    // response could appear.
    QTest::qWait(150);
    QVERIFY(client.received.isEmpty());
    QTRY_VERIFY(completeResponseSize(client.received) > 0);
    QCOMPARE(takeResponse(client.received), QByteArray("late"));
}

void TestHttpServerTest::keepAlive_data() {
    QTest::addColumn<QByteArray>("firstRequest");
    QTest::addColumn<bool>("headOnly");
    QTest::addColumn<bool>("staysOpen");

    QTest::newRow("http/1.1 default")
        << QByteArray("GET /a HTTP/1.1\r\nHost: test\r\n\r\n") << false << true;
    // An unknown path is an ordinary response with a length and must not cost the client its
    // connection.
    QTest::newRow("after a 404") << QByteArray("GET /none HTTP/1.1\r\nHost: test\r\n\r\n") << false
                                 << true;
    // The four body bytes must be consumed completely, or they would be taken for the start of the
    // next request.
    QTest::newRow("after a request body")
        << QByteArray("POST /a HTTP/1.1\r\nHost: test\r\nContent-Length: 4\r\n\r\nabcd") << false
        << true;
    // The response announces a length without sending a body, so the client has to be told not to
    // wait for one.
    QTest::newRow("after HEAD") << QByteArray("HEAD /a HTTP/1.1\r\nHost: test\r\n\r\n") << true
                                << true;
    QTest::newRow("after a chunked response")
        << QByteArray("GET /chunked HTTP/1.1\r\nHost: test\r\n\r\n") << false << true;
    QTest::newRow("connection close")
        << QByteArray("GET /a HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n") << false
        << false;
    // Without a Connection header, version 1.0 means that the server closes after the response.
    QTest::newRow("http/1.0") << QByteArray("GET /a HTTP/1.0\r\n\r\n") << false << false;
    QTest::newRow("http/1.0 keep-alive")
        << QByteArray("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << false << true;
    // Here the request would allow reuse; the Connection header set by the route is what ends it.
    QTest::newRow("route closes") << QByteArray("GET /closing HTTP/1.1\r\nHost: test\r\n\r\n")
                                  << false << false;
}

void TestHttpServerTest::keepAlive() {
    QFETCH(QByteArray, firstRequest);
    QFETCH(bool, headOnly);
    QFETCH(bool, staysOpen);

    m_server->setRoute("/a", Route::fixed("first"));
    m_server->setRoute("/b", Route::fixed("second"));
    m_server->setRoute("/chunked", Route::chunked("in chunks", 2));
    m_server->setRoute("/closing", Route::fixed("bye").withHeader("Connection", "close"));
    TcpClient client(m_server->port());
    client.send(firstRequest);

    // Chunked responses have no length for completeResponseSize() to use, so the closing zero
    // chunk marks the end instead.
    if (firstRequest.contains("/chunked")) {
        QTRY_VERIFY(client.received.endsWith("0\r\n\r\n"));
        QCOMPARE(decodedBodyOf(client.received), QByteArray("in chunks"));
        // Leaves the buffer empty so that the second response starts at its first byte.
        client.received.clear();
    } else {
        QTRY_VERIFY(completeResponseSize(client.received, headOnly) > 0);
        takeResponse(client.received, headOnly);
    }

    if (!staysOpen) {
        // The client sends nothing more and does not close, so the disconnection can only come
        // from the server.
        QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(m_server->openConnectionCount(), 0);
        return;
    }
    // The second request goes to another route, so its body cannot be confused with a late copy of
    // the first.
    client.send("GET /b HTTP/1.1\r\nHost: test\r\n\r\n");
    QTRY_VERIFY(completeResponseSize(client.received) > 0);
    QCOMPARE(takeResponse(client.received), QByteArray("second"));
    QVERIFY(client.isConnected());
    QCOMPARE(m_server->openConnectionCount(), 1);
    const QList<TestHttpServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(1).path, QByteArray("/b"));
    // Equal ids show that the second request travelled over the same accepted socket.
    QCOMPARE(requests.at(0).connectionId, requests.at(1).connectionId);
}

void TestHttpServerTest::pipelinedRequestsAnsweredInOrder() {
    Route slow = Route::fixed("slow");
    // The delay keeps the first response pending while the second request is already buffered.
    // That request is then picked up by the processInput() call queued at the end of the first
    // response.
    slow.headerDelayMs = 100;
    m_server->setRoute("/slow", slow);
    m_server->setRoute("/fast", Route::fixed("fast"));
    TcpClient client(m_server->port());
    // Both requests go out in a single write, so the server can find them in the same read.
    client.send(
        "GET /slow HTTP/1.1\r\nHost: test\r\n\r\n"
        "GET /fast HTTP/1.1\r\nHost: test\r\n\r\n");

    QTRY_VERIFY(completeResponseSize(client.received) > 0);
    QCOMPARE(takeResponse(client.received), QByteArray("slow"));
    // Taking the first response leaves any bytes of the second in the buffer; a response sent
    // early or mixed in would break the start of one of them.
    QTRY_VERIFY(completeResponseSize(client.received) > 0);
    QCOMPARE(takeResponse(client.received), QByteArray("fast"));
}

void TestHttpServerTest::routeReplacedAtRunTime() {
    m_server->setRoute("/mirror", Route::fixed("ok"));
    m_server->setRoute("/live", Route::paced(20000, 0));
    TcpClient listener(m_server->port());
    listener.send("GET /live HTTP/1.1\r\nHost: test\r\n\r\n");
    // Makes sure the stream is running before its route is replaced.
    QTRY_VERIFY(bodyOf(listener.received).size() > 1000);

    auto reply = get(QStringLiteral("/mirror"));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->readAll(), QByteArray("ok"));

    m_server->setRoute("/mirror", Route::error(503, "Service Unavailable"));
    // The open stream works on its own copy of the route; the error would reach only a new request
    // for "/live".
    m_server->setRoute("/live", Route::error(503, "Service Unavailable"));
    reply = get(QStringLiteral("/mirror"));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);

    m_server->removeRoute("/mirror");
    reply = get(QStringLiteral("/mirror"));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

    // A response already under way keeps the route it started with.
    const qsizetype before = listener.received.size();
    // At 20000 bytes per second another 1000 bytes take about 50 ms, so growth shows that the old
    // pacing is still active.
    QTRY_VERIFY(listener.received.size() > before + 1000);
    QVERIFY(listener.isConnected());
}

void TestHttpServerTest::manyConcurrentConnections() {
    constexpr int kClients = 60;
    m_server->setRoute("/stream", Route::paced(2000, 100));
    // Held by pointer because each client's signal handler captures its address, which must not
    // change as the vector grows.
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TcpClient>(m_server->port()));
        clients.back()->send("GET /stream HTTP/1.1\r\nHost: test\r\n\r\n");
    }
    // Counts connections the server has accepted; the clients need the event loop first to finish
    // connecting and send their requests.
    QTRY_COMPARE(m_server->openConnectionCount(), kClients);
    QTRY_VERIFY(std::all_of(clients.begin(), clients.end(), [](const auto& client) {
        // The burst of 100 bytes is due at once, so this shows that each stream was started
        // without relying on the slow rate.
        return bodyOf(client->received).size() >= 100;
    }));
    QCOMPARE(m_server->requests().size(), kClients);

    m_server->closeAllConnections();
    QCOMPARE(m_server->openConnectionCount(), 0);
    // The server's list is empty immediately, but each client learns of the disconnection only
    // through its own socket events.
    QTRY_VERIFY(std::all_of(clients.begin(), clients.end(), [](const auto& client) {
        return client->socket.state() == QAbstractSocket::UnconnectedState;
    }));

    // Still listening afterwards.
    const auto reply = get(QStringLiteral("/stream-not-here"));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
}

void TestHttpServerTest::destroyingServerDropsClients() {
    Route delayed = Route::fixed("never");
    // Far longer than the test, so this connection is still waiting on its delay timer when the
    // server is destroyed.
    delayed.headerDelayMs = 60000;
    m_server->setRoute("/delayed", delayed);
    // Stalls after 10 of 10000 bytes, which leaves a response that is neither finished nor being
    // sent.
    m_server->setRoute("/stalled",
                       Route::fixed(QByteArray(10000, 's')).withFault(Fault::Stall, 10));
    m_server->setRoute("/stream", Route::paced(8000, 0));

    std::vector<std::unique_ptr<TcpClient>> clients;
    // Covers three states at destruction: a pending delay, a stalled body and a running pace
    // timer.
    for (const char* path : {"/delayed", "/stalled", "/stream"}) {
        clients.push_back(std::make_unique<TcpClient>(m_server->port()));
        clients.back()->send(QByteArray("GET ") + path + " HTTP/1.1\r\nHost: test\r\n\r\n");
    }
    // Recorded requests show that the server has reached all three connections before it is
    // destroyed.
    QTRY_COMPARE(m_server->requests().size(), 3);

    // cleanup() resets the pointer again later, which does nothing on an empty one.
    m_server.reset();
    QTRY_VERIFY(std::all_of(clients.begin(), clients.end(), [](const auto& client) {
        return client->socket.state() == QAbstractSocket::UnconnectedState;
    }));
}

// Provides main() with an application object for the event loop. The class with Q_OBJECT is
// defined in a source file, so its moc output has to be included here as well.
QTEST_MAIN(TestHttpServerTest)
#include "tst_test_http_server.moc"
