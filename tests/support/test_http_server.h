#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// A small HTTP/1.1 server on 127.0.0.1 for network tests. It serves routes set up by the test
// (fixed, chunked or endless paced bodies, with optional faults) and records every request.
//
//     TestHttpServer server;
//     QVERIFY(server.listen());
//     server.setRoute("/stream", TestHttpServer::Route::paced(16000, 4096)
//                                    .withHeader("Content-Type", "audio/mpeg"));
//     player.open(server.url(QStringLiteral("/stream")));
//
// With useTls() before listen() it serves https instead, the same routes over TLS.
//
// Everything runs on the thread that owns the server; the test's event loop drives it.
class TestHttpServer : public QObject {
    Q_OBJECT

public:
    using HeaderList = QList<std::pair<QByteArray, QByteArray>>;
    // Returns the body bytes [offset, offset + length). Returning fewer bytes ends the body: the
    // server sends what it got and then closes the connection.
    using Generator = std::function<QByteArray(qint64 offset, qint64 length)>;

    enum class BodyMode {
        Fixed,    // `body` with Content-Length
        Chunked,  // `body` with Transfer-Encoding: chunked, `chunkSize` bytes per chunk
        Paced,    // endless, `bytesPerSecond` after an `initialBurst`; no length, never keep-alive
    };

    enum class Fault {
        None,
        Stall,  // stop sending after `faultAfter` body bytes, keep the connection open
        Reset,  // send `faultAfter` body bytes, then abort the connection with a TCP reset
        Close,  // send `faultAfter` body bytes, then close the connection cleanly
    };

    struct Route {
        int status = 200;
        QByteArray reason = "OK";
        // Replaces the whole "HTTP/1.1 <status> <reason>" line when set, e.g. "ICY 200 OK".
        QByteArray statusLine;
        // Sent in order, before the framing headers the server adds itself. Content-Length or
        // Transfer-Encoding given here replace the server's own, so a test can lie about length.
        HeaderList headers;

        BodyMode mode = BodyMode::Fixed;
        // Fixed and Chunked: the body. Paced: a pattern repeated forever; when empty, the byte at
        // offset N is N % 256.
        QByteArray body;
        int chunkSize = 1024;
        Generator generator;  // Paced only; takes precedence over `body`
        qint64 bytesPerSecond = 16000;
        qint64 initialBurst = 0;

        // Paced only: where in the body each connection starts, as a listener joins a live
        // mount wherever its source is (mid-frame, as a rule). With `startSeed` set, each
        // connection's start is drawn from [0, startSpan) by a generator seeded with it, one
        // draw per connection in the order they are answered, so a run repeats; a span of 0
        // is the pattern's length. Without it every connection starts at `startOffset`.
        qint64 startOffset = 0;
        std::optional<quint32> startSeed;
        qint64 startSpan = 0;

        int headerDelayMs = 0;  // wait this long before sending the response head
        // Body bytes are counted before chunk framing. A fault never fires if the body ends first.
        Fault fault = Fault::None;
        qint64 faultAfter = 0;

        static Route fixed(QByteArray body);
        static Route chunked(QByteArray body, int chunkSize);
        static Route paced(qint64 bytesPerSecond, qint64 initialBurst = 0, QByteArray pattern = {});
        // A fixed text/plain response whose body repeats the status line.
        static Route error(int status, QByteArray reason);

        Route& withHeader(QByteArray name, QByteArray value);
        Route& withFault(Fault kind, qint64 afterBodyBytes);
        Route& startingAt(qint64 offset);
        Route& startingAtRandom(quint32 seed, qint64 span = 0);
    };

    struct Request {
        QByteArray method;
        QByteArray target;   // as sent, including the query
        QByteArray path;     // target without the query; routes are matched on this
        QByteArray version;  // e.g. "HTTP/1.1"
        HeaderList headers;  // in arrival order, names as sent
        QByteArray body;     // Content-Length bodies only
        bool bodyComplete = false;
        int connectionId = 0;  // equal ids mean the requests came over the same connection
        qint64 bodyStart = 0;  // where in its route's body the response started (paced routes)

        // Value of the first header called `name` (case-insensitive); null if absent.
        QByteArray header(QByteArrayView name) const;
    };

    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    // Serves https with `certificate` and `key` from the next listen() on. A client that
    // refuses the certificate never gets to send a request.
    void useTls(const QSslCertificate& certificate, const QSslKey& key);

    bool listen(quint16 port = 0);  // 0 picks a free port
    // Stops listening and drops every connection.
    void close();
    quint16 port() const;
    // http://127.0.0.1:<port> (https with TLS) followed by `pathAndQuery`.
    QUrl url(const QString& pathAndQuery) const;

    // Routes are looked up when a request head arrives, so replacing one affects later requests
    // only. Unknown paths get 404.
    void setRoute(const QByteArray& path, const Route& route);
    void removeRoute(const QByteArray& path);

    QList<Request> requests() const { return m_requests; }
    void clearRequests();

    int openConnectionCount() const { return int(m_connections.size()); }
    // Aborts every open connection; the server keeps listening.
    void closeAllConnections();

Q_SIGNALS:
    // Emitted once a request's head has arrived; the body may still be on its way
    // (see Request::bodyComplete). Do not destroy the server from a slot connected to this.
    void requestReceived(int index);

private:
    class Connection;

    void acceptPending();
    Route routeFor(const QByteArray& path) const;
    // Where the next response on `route` (found under `path`) starts in its body.
    qint64 drawStart(const QByteArray& path, const Route& route);
    int addRequest(const Request& request);
    void updateRequest(int index, quint64 generation, const Request& request);
    void dropConnection(Connection* connection);

    std::unique_ptr<QTcpServer> m_tcp;
    bool m_tls = false;
    QHash<QByteArray, Route> m_routes;
    QHash<QByteArray, QRandomGenerator> m_startDraws;  // routes with a start seed
    QList<Request> m_requests;
    quint64 m_generation = 0;  // bumped by clearRequests() so stale indexes are not written
    QList<Connection*> m_connections;
    int m_nextConnectionId = 0;
};
