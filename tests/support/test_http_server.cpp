/*
 * Answers HTTP requests on the loopback interface, driven by the event loop of one thread. The
 * server object holds the listener, the routes, the request log and the list of open connections.
 * Each accepted socket gets a Connection, which works through one input buffer in turn: head,
 * body, response, then the next head if the connection is kept alive. Log entries are addressed by
 * index plus generation, so a late body update hits its own entry or none. Fixed and chunked
 * bodies are written at once; paced bodies, header delays and resets run on timers.
 */
#include "test_http_server.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace {

// The tick only sets how finely a paced body is sliced: at 16000 bytes per second, 10 ms is about
// 160 bytes. The amount itself comes from a clock, so a late tick catches up.
constexpr int kPaceTickMs = 10;
constexpr int kFlushPollMs = 5;
// A peer that stops reading never drains our send queue; reset anyway after about two seconds.
constexpr int kFlushPollLimit = 400;
// Applies to buffered input in which no blank line has been found yet.
constexpr qsizetype kMaxHeadSize = 64 * 1024;
// A client that stops reading must not make a paced stream pile up in memory.
constexpr qint64 kMaxQueuedBytes = 256 * 1024;

// Names match without regard to case, so a route's "content-length" also counts as its own
// framing.
bool hasHeader(const TestHttpServer::HeaderList& headers, QByteArrayView name) {
    return std::any_of(headers.begin(), headers.end(), [name](const auto& header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// Compares whole list items: "keep-alive, Close" contains "close", while "closed" does not.
bool hasToken(const QByteArray& value, QByteArrayView token) {
    const QList<QByteArray> parts = value.split(',');
    return std::any_of(parts.begin(), parts.end(), [token](const QByteArray& part) {
        return part.trimmed().compare(token, Qt::CaseInsensitive) == 0;
    });
}

// Bytes the kernel still holds for the peer; zero once it has everything.
qint64 unsentKernelBytes([[maybe_unused]] qintptr fd) {
#ifdef Q_OS_LINUX
    // For a TCP socket SIOCOUTQ counts bytes the peer has not acknowledged, which covers data
    // already sent but still in flight.
    int queued = 0;
    if (::ioctl(int(fd), SIOCOUTQ, &queued) == 0) {
        return queued;
    }
#endif
    // If the query fails or the platform lacks it, the answer is zero and callers wait for Qt's
    // own buffer only.
    return 0;
}

// With a zero linger time, closing the socket sends RST instead of FIN.
void lingerZero([[maybe_unused]] qintptr fd) {
#ifdef Q_OS_UNIX
    // The first member switches lingering on, the second sets its time to zero seconds.
    const linger option{1, 0};
    ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &option, sizeof option);
#endif
}

}  // namespace

TestHttpServer::Route TestHttpServer::Route::fixed(QByteArray body) {
    Route route;
    route.body = std::move(body);
    return route;
}

// A chunkSize of zero or less makes sendChunked() put the whole body into one chunk.
TestHttpServer::Route TestHttpServer::Route::chunked(QByteArray body, int chunkSize) {
    Route route;
    route.mode = BodyMode::Chunked;
    route.body = std::move(body);
    route.chunkSize = chunkSize;
    return route;
}

TestHttpServer::Route TestHttpServer::Route::paced(qint64 bytesPerSecond, qint64 initialBurst,
                                                   QByteArray pattern) {
    Route route;
    route.mode = BodyMode::Paced;
    route.bytesPerSecond = bytesPerSecond;
    route.initialBurst = initialBurst;
    route.body = std::move(pattern);
    return route;
}

TestHttpServer::Route TestHttpServer::Route::error(int status, QByteArray reason) {
    Route route;
    route.status = status;
    // The body is built before reason is moved from on the next line. Status 503 with "Service
    // Unavailable" gives "503 Service Unavailable" and a newline.
    route.body = QByteArray::number(status) + ' ' + reason + '\n';
    route.reason = std::move(reason);
    route.headers.emplaceBack("Content-Type", "text/plain");
    return route;
}

// Appends without replacing, so a repeated name is sent twice. The result is a reference: a chain
// begun on a temporary has to be copied into a Route within the same expression.
TestHttpServer::Route& TestHttpServer::Route::withHeader(QByteArray name, QByteArray value) {
    headers.emplaceBack(std::move(name), std::move(value));
    return *this;
}

TestHttpServer::Route& TestHttpServer::Route::withFault(Fault kind, qint64 afterBodyBytes) {
    fault = kind;
    faultAfter = afterBodyBytes;
    return *this;
}

TestHttpServer::Route& TestHttpServer::Route::startingAt(qint64 offset) {
    startOffset = offset;
    // A seed takes precedence over the offset in drawStart(), so an earlier startingAtRandom() has
    // to be undone here.
    startSeed.reset();
    return *this;
}

// Only stores the seed. setRoute() builds the generator from it, so the draws belong to the path
// and are shared by the connections that ask for it.
TestHttpServer::Route& TestHttpServer::Route::startingAtRandom(quint32 seed, qint64 span) {
    startSeed = seed;
    startSpan = span;
    return *this;
}

QByteArray TestHttpServer::Request::header(QByteArrayView name) const {
    for (const auto& [headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    // Null, which parseHead() relies on to tell an absent Content-Length from one that was sent.
    return {};
}

// One accepted socket: reads requests one after another and writes their responses.
class TestHttpServer::Connection : public QObject {
public:
    Connection(TestHttpServer* server, QTcpSocket* socket, int id)
        : QObject(server), m_server(server), m_socket(socket), m_id(id) {
        // Ties the socket's lifetime to this object instead of the listener, which useTls() may
        // replace.
        m_socket->setParent(this);
        // Turns off Nagle's algorithm, so the small writes of a paced body leave without waiting
        // for acknowledgements.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_paceTimer.setInterval(kPaceTickMs);
        // Qt's default coarse timers may drift by some percent; the short pacing interval asks for
        // millisecond accuracy.
        m_paceTimer.setTimerType(Qt::PreciseTimer);
        m_flushTimer.setInterval(kFlushPollMs);
        m_delayTimer.setSingleShot(true);
        connect(&m_paceTimer, &QTimer::timeout, this, &Connection::paceTick);
        connect(&m_flushTimer, &QTimer::timeout, this, &Connection::resetWhenFlushed);
        connect(&m_delayTimer, &QTimer::timeout, this, &Connection::sendResponse);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this,
                [this] { m_server->dropConnection(this); });
    }

    // Called by the server when it forgets this connection; nothing may fire afterwards.
    void stop() {
        // Set first, because a processInput() call queued by finishResponse() may still be
        // delivered before the deferred deletion; the flag makes it return at once.
        m_dropped = true;
        m_paceTimer.stop();
        m_flushTimer.stop();
        m_delayTimer.stop();
        // Signals are cut before abort(), which would otherwise report the disconnection back to
        // the server in the middle of the drop.
        m_socket->disconnect(this);
        m_socket->abort();
    }

private:
    // The cycle is ReadingHead, ReadingBody, Responding, and back to ReadingHead through
    // finishResponse(). A connection that is about to close or that stalls stays in Responding.
    enum class State { ReadingHead, ReadingBody, Responding };

    void onReadyRead() {
        if (m_dropped || m_closing) {
            return;
        }
        // Input is also collected while a response is under way; it waits in m_in until the state
        // returns to ReadingHead.
        m_in += m_socket->readAll();
        processInput();
    }

    // Loops because one read can hold several requests. It stops when more input is needed, when a
    // response is still pending, or when the connection is closing or dropped.
    void processInput() {
        while (!m_dropped && !m_closing) {
            switch (m_state) {
                case State::ReadingHead: {
                    const qsizetype end = m_in.indexOf("\r\n\r\n");
                    if (end < 0) {
                        if (m_in.size() > kMaxHeadSize) {
                            reject();
                        }
                        return;
                    }
                    const QByteArray head = m_in.left(end);
                    // Skips the head and its four-byte terminator, leaving m_in at the first body
                    // byte.
                    m_in.remove(0, end + 4);
                    if (!parseHead(head)) {
                        reject();
                        return;
                    }
                    m_state = State::ReadingBody;
                    // Takes the body bytes that came along with the head, so the entry logged
                    // below already has them. m_requestIndex is still -1 here, so takeBody() does
                    // not touch the log.
                    takeBody();
                    // Read before addRequest(), whose signal may run a slot that calls
                    // clearRequests(). The older number then makes later updates miss; reading it
                    // afterwards would let them write to a wrong entry.
                    m_generation = m_server->m_generation;
                    m_requestIndex = m_server->addRequest(m_request);
                    break;
                }
                case State::ReadingBody:
                    takeBody();
                    if (!m_request.bodyComplete) {
                        return;
                    }
                    // Set before the response starts: a fixed body can finish inside
                    // startResponse() and move the state back to ReadingHead, which a later
                    // assignment would overwrite.
                    m_state = State::Responding;
                    startResponse();
                    break;
                case State::Responding:
                    // Pipelined requests wait until this response is done.
                    return;
            }
        }
    }

    // Fills m_request and m_bodyRemaining from the text before the blank line; false leads to a
    // 400. Lines are split at LF with an optional CR removed, and the request line needs exactly
    // three parts separated by single spaces.
    bool parseHead(const QByteArray& head) {
        QList<QByteArray> lines = head.split('\n');
        for (QByteArray& line : lines) {
            if (line.endsWith('\r')) {
                line.chop(1);
            }
        }
        const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/")) {
            return false;
        }
        // Starts from an empty request so that headers, body and bodyComplete of the previous one
        // on this connection do not carry over.
        m_request = Request{};
        m_request.method = requestLine[0];
        m_request.target = requestLine[1];
        m_request.version = requestLine[2];
        const qsizetype query = m_request.target.indexOf('?');
        m_request.path = query < 0 ? m_request.target : m_request.target.left(query);
        m_request.connectionId = m_id;
        for (const QByteArray& line : std::as_const(lines)) {
            const qsizetype colon = line.indexOf(':');
            // Rejects a line without a colon as well as one with an empty name.
            if (colon <= 0) {
                return false;
            }
            m_request.headers.emplaceBack(line.left(colon).trimmed(),
                                          line.mid(colon + 1).trimmed());
        }
        if (!m_request.header("Transfer-Encoding").isNull()) {
            return false;  // request bodies are only read by Content-Length
        }
        m_bodyRemaining = 0;
        if (const QByteArray length = m_request.header("Content-Length"); !length.isNull()) {
            bool ok = false;
            m_bodyRemaining = length.toLongLong(&ok);
            // Text that is not a number, a value too large for 64 bits and a negative length are
            // all refused.
            if (!ok || m_bodyRemaining < 0) {
                return false;
            }
        }
        m_requestIndex = -1;
        return true;
    }

    // Moves at most the announced number of bytes from m_in to the request. With Content-Length 10
    // and "hello" buffered, n is 5 and 5 remain; "world" later completes it. Bytes beyond the
    // length stay for the next request.
    void takeBody() {
        const qint64 n = std::min<qint64>(m_bodyRemaining, m_in.size());
        // With nothing to move there are two reasons to leave: the body is still awaited, or it
        // was already finished. A request without a body passes through once, which sets
        // bodyComplete.
        if (n == 0 && (m_bodyRemaining > 0 || m_request.bodyComplete)) {
            return;
        }
        m_request.body += m_in.left(n);
        m_in.remove(0, n);
        m_bodyRemaining -= n;
        m_request.bodyComplete = m_bodyRemaining == 0;
        if (m_requestIndex >= 0) {
            m_server->updateRequest(m_requestIndex, m_generation, m_request);
        }
    }

    // Used for input that could not be parsed; such a request is not logged and raises no
    // requestReceived().
    void reject() {
        m_socket->write(
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        closeGracefully();
    }

    void startResponse() {
        // The route is copied once the request body is complete, so replacing it later does not
        // change this response.
        m_route = m_server->routeFor(m_request.path);
        m_sent = 0;
        m_start = 0;
        // HEAD sends no body and therefore takes no draw, which keeps the seeded sequence for the
        // requests that do.
        if (m_route.mode == BodyMode::Paced && m_request.method != "HEAD") {
            m_start = m_server->drawStart(m_request.path, m_route);
            m_request.bodyStart = m_start;
            if (m_requestIndex >= 0) {
                // Publishes the start offset before any body byte is sent, so a client that has
                // received data can already look it up.
                m_server->updateRequest(m_requestIndex, m_generation, m_request);
            }
        }
        m_headOnly = m_request.method == "HEAD";
        const QByteArray connection = m_request.header("Connection");
        // HTTP/1.1 persists unless the client says close; other versions persist only when it asks
        // for keep-alive.
        const bool clientKeepsAlive = m_request.version == "HTTP/1.1"
                                          ? !hasToken(connection, "close")
                                          : hasToken(connection, "keep-alive");
        const bool routeCloses =
            std::any_of(m_route.headers.begin(), m_route.headers.end(), [](const auto& header) {
                return header.first.compare("Connection", Qt::CaseInsensitive) == 0 &&
                       hasToken(header.second, "close");
            });
        // A paced body carries no length, so closing the connection is what marks its end.
        m_keepAlive = clientKeepsAlive && !routeCloses && m_route.mode != BodyMode::Paced;
        // With a delay, sendResponse() runs later from the timer, outside processInput().
        if (m_route.headerDelayMs > 0) {
            m_delayTimer.start(m_route.headerDelayMs);
        } else {
            sendResponse();
        }
    }

    void sendResponse() {
        QByteArray head = m_route.statusLine;
        if (head.isEmpty()) {
            head = "HTTP/1.1 " + QByteArray::number(m_route.status) + ' ' + m_route.reason;
        }
        head += "\r\n";
        for (const auto& [name, value] : std::as_const(m_route.headers)) {
            head += name + ": " + value + "\r\n";
        }
        // Only the header is suppressed; the body is still sent in the route's mode. "abc" with a
        // route header of Content-Length 10 puts three bytes on the wire.
        const bool framedByRoute = hasHeader(m_route.headers, "Content-Length") ||
                                   hasHeader(m_route.headers, "Transfer-Encoding");
        if (!framedByRoute && m_route.mode == BodyMode::Fixed) {
            head += "Content-Length: " + QByteArray::number(m_route.body.size()) + "\r\n";
        } else if (!framedByRoute && m_route.mode == BodyMode::Chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        }
        head += "\r\n";
        m_socket->write(head);

        // HEAD gets the same head, including the framing header, and ends here before any fault is
        // considered.
        if (m_headOnly) {
            finishResponse();
            return;
        }
        switch (m_route.mode) {
            case BodyMode::Fixed:
                sendFixed();
                break;
            case BodyMode::Chunked:
                sendChunked();
                break;
            case BodyMode::Paced:
                // The schedule begins once the head is written, so a header delay does not add to
                // the bytes owed.
                m_clock.start();
                m_paceTimer.start();
                // Sends the initial burst without waiting for the first interval. The timer is
                // started before this call because the tick may stop it again, for instance on a
                // fault at byte 0.
                paceTick();
                break;
        }
    }

    // The comparison is strict: for a body of 100 bytes a fault after 99 fires, one after 100 does
    // not.
    bool faultFiresWithin(qint64 bodySize) const {
        return m_route.fault != Fault::None && m_route.faultAfter < bodySize;
    }

    qint64 bytesToSend(qint64 bodySize) const {
        return faultFiresWithin(bodySize) ? std::max<qint64>(0, m_route.faultAfter) : bodySize;
    }

    void sendFixed() {
        const qint64 total = m_route.body.size();
        m_sent = bytesToSend(total);
        m_socket->write(m_route.body.constData(), m_sent);
        if (faultFiresWithin(total)) {
            applyFault();
        } else {
            finishResponse();
        }
    }

    void sendChunked() {
        const qint64 total = m_route.body.size();
        const qint64 end = bytesToSend(total);
        // The step is kept at 1 or more, even for an empty body with no chunk size, so the loop
        // below advances.
        const qint64 step = m_route.chunkSize > 0 ? m_route.chunkSize : std::max<qint64>(total, 1);
        QByteArray out;
        // With 2500 bytes to send and a step of 1000, the chunks hold 1000, 1000 and 500 bytes,
        // announced in hexadecimal as 3e8, 3e8 and 1f4.
        for (qint64 pos = 0; pos < end; pos += step) {
            const qint64 length = std::min(step, end - pos);
            out += QByteArray::number(length, 16) + "\r\n" + m_route.body.mid(pos, length) + "\r\n";
        }
        m_sent = end;
        // A faulted body goes out without the closing zero chunk, so the client can tell that it
        // was cut short.
        if (faultFiresWithin(total)) {
            m_socket->write(out);
            applyFault();
            return;
        }
        out += "0\r\n\r\n";
        m_socket->write(out);
        finishResponse();
    }

    // Sends what the schedule owes beyond m_sent. While the socket's queue is too long it skips
    // the tick; m_sent stays put, so the missed bytes become due later.
    void paceTick() {
        if (m_socket->bytesToWrite() > kMaxQueuedBytes) {
            return;
        }
        const bool faulting = m_route.fault != Fault::None;
        // Example: burst 1000, 8000 bytes per second and 500 ms give 1000 + 4000 = 5000; with 4920
        // sent, 80 are due. Working from the total keeps rounding errors from adding up.
        qint64 due =
            m_route.initialBurst + m_route.bytesPerSecond * m_clock.elapsed() / 1000 - m_sent;
        if (faulting) {
            due = std::min(due, m_route.faultAfter - m_sent);
        }
        if (due > 0) {
            const QByteArray data = produce(m_start + m_sent, due);
            m_socket->write(data);
            m_sent += data.size();
            // A short result means the generator has reached its end. The comparison uses the
            // amount already capped for a fault, so that cap is not mistaken for an end.
            if (data.size() < due) {
                m_paceTimer.stop();
                closeGracefully();
                return;
            }
        }
        if (faulting && m_sent >= m_route.faultAfter) {
            m_paceTimer.stop();
            applyFault();
        }
    }

    // Body bytes from an absolute offset, which must not be negative. A 36-byte pattern at offset
    // 38 continues with its byte 2, so consecutive calls join without a seam.
    QByteArray produce(qint64 offset, qint64 length) const {
        if (m_route.generator) {
            // A generator that returns too much is cut to the requested length, which keeps m_sent
            // on schedule.
            return m_route.generator(offset, length).left(length);
        }
        QByteArray out(length, Qt::Uninitialized);
        char* data = out.data();
        const QByteArray& pattern = m_route.body;
        for (qint64 i = 0; i < length; ++i) {
            data[i] = pattern.isEmpty() ? char((offset + i) % 256)
                                        : pattern.at((offset + i) % pattern.size());
        }
        return out;
    }

    void applyFault() {
        switch (m_route.fault) {
            case Fault::None:
            case Fault::Stall:
                // Stay in Responding: further input is ignored and nothing more is sent.
                break;
            case Fault::Close:
                closeGracefully();
                break;
            case Fault::Reset:
                m_flushPolls = 0;
                resetWhenFlushed();
                // The first attempt may already have dropped the connection and stopped its
                // timers; starting this one again would let it fire on a dropped object.
                if (!m_dropped) {
                    m_flushTimer.start();
                }
                break;
        }
    }

    // The reset discards anything still queued, so wait until the peer has the promised bytes.
    void resetWhenFlushed() {
        // Writing can reveal that the peer is gone and emit disconnected(), which drops this
        // connection; hence the check that follows.
        m_socket->flush();
        if (m_dropped) {
            return;
        }
        const bool pending =
            m_socket->bytesToWrite() > 0 || unsentKernelBytes(m_socket->socketDescriptor()) > 0;
        // Counts only polls that found data waiting. The 400th goes through even if some is left.
        if (pending && ++m_flushPolls < kFlushPollLimit) {
            return;
        }
        m_flushTimer.stop();
        // Has to come before the drop, because stop() aborts the socket and the linger option
        // decides how that close looks to the peer.
        lingerZero(m_socket->socketDescriptor());
        m_server->dropConnection(this);
    }

    void finishResponse() {
        if (!m_keepAlive) {
            closeGracefully();
            return;
        }
        // Input for the next request may already be in m_in; from this state processInput() can
        // pick it up.
        m_state = State::ReadingHead;
        m_requestIndex = -1;
        // Responses sent from a timer are not inside processInput(), so look for the next request.
        QMetaObject::invokeMethod(
            this, [this] { processInput(); }, Qt::QueuedConnection);
    }

    void closeGracefully() {
        // From here on onReadyRead() and processInput() ignore input, so no further request is
        // answered while the output drains.
        m_closing = true;
        m_socket->disconnectFromHost();  // flushes first; disconnected() then drops us
    }

    TestHttpServer* m_server;
    QTcpSocket* m_socket;
    const int m_id;

    State m_state = State::ReadingHead;
    // Received bytes not yet consumed: a partial head, a partial body or whole pipelined requests.
    QByteArray m_in;
    Request m_request;
    // Position in the server's log, or -1 while the current request has not been logged.
    int m_requestIndex = -1;
    quint64 m_generation = 0;
    qint64 m_bodyRemaining = 0;

    Route m_route;
    bool m_headOnly = false;
    bool m_keepAlive = false;
    qint64 m_sent = 0;   // body bytes, before chunk framing
    qint64 m_start = 0;  // where in the route's body a paced response began
    QElapsedTimer m_clock;
    QTimer m_paceTimer;
    QTimer m_delayTimer;
    QTimer m_flushTimer;
    int m_flushPolls = 0;

    // Set when this side has begun an orderly close; m_dropped means the server has already let go
    // of the connection.
    bool m_closing = false;
    bool m_dropped = false;
};

namespace {

// Raises both queues so that a burst of clients is not held back; the backlog size takes effect
// only if set before listen().
void prepareListener(QTcpServer& listener) {
    listener.setMaxPendingConnections(1024);
    listener.setListenBacklogSize(1024);
}

// Hands each connection out at once as a QSslSocket in server mode; it delivers request bytes
// once its handshake is done, and a client that refuses the certificate just disconnects.
class TlsListener final : public QTcpServer {
public:
    explicit TlsListener(QSslConfiguration configuration)
        : configuration_(std::move(configuration)) {}

protected:
    // The socket is queued before its handshake has finished. If the descriptor cannot be adopted,
    // the unique_ptr destroys the socket and nothing is queued.
    void incomingConnection(qintptr descriptor) override {
        auto socket = std::make_unique<QSslSocket>();
        socket->setSslConfiguration(configuration_);
        if (!socket->setSocketDescriptor(descriptor)) {
            return;
        }
        socket->startServerEncryption();
        addPendingConnection(socket.release());  // the connection that takes it is its parent
    }

private:
    const QSslConfiguration configuration_;
};

}  // namespace

TestHttpServer::TestHttpServer(QObject* parent)
    : QObject(parent), m_tcp(std::make_unique<QTcpServer>()) {
    prepareListener(*m_tcp);
    connect(m_tcp.get(), &QTcpServer::newConnection, this, &TestHttpServer::acceptPending);
}

// Replaces the listener, so open connections are dropped and listen() has to be called again
// afterwards.
void TestHttpServer::useTls(const QSslCertificate& certificate, const QSslKey& key) {
    close();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    m_tcp = std::make_unique<TlsListener>(configuration);
    m_tls = true;
    prepareListener(*m_tcp);
    // The constructor's connection belonged to the old listener object and went with it.
    connect(m_tcp.get(), &QTcpServer::newConnection, this, &TestHttpServer::acceptPending);
}

TestHttpServer::~TestHttpServer() {
    // Runs while m_connections still exists. The Connection children are deleted later by the
    // QObject base, by which time their sockets must no longer call back into the server.
    close();
}

bool TestHttpServer::listen(quint16 port) {
    return m_tcp->listen(QHostAddress::LocalHost, port);
}

void TestHttpServer::close() {
    m_tcp->close();
    closeAllConnections();
}

quint16 TestHttpServer::port() const {
    return m_tcp->serverPort();
}

// Adds a missing leading slash, so "stream?x=1" and "/stream?x=1" give the same URL. The port is
// read on each call, so the server must be listening first.
QUrl TestHttpServer::url(const QString& pathAndQuery) const {
    QString url =
        (m_tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
        QString::number(port());
    if (!pathAndQuery.startsWith(u'/')) {
        url += u'/';
    }
    url += pathAndQuery;
    return QUrl(url);
}

void TestHttpServer::setRoute(const QByteArray& path, const Route& route) {
    m_routes.insert(path, route);
    // Setting a route again, even an identical one, restarts its sequence of start offsets from
    // the seed.
    m_startDraws.remove(path);
    if (route.startSeed) {
        m_startDraws.insert(path, QRandomGenerator(*route.startSeed));
    }
}

void TestHttpServer::removeRoute(const QByteArray& path) {
    m_routes.remove(path);
    m_startDraws.remove(path);
}

// Advances the generator stored for this path, so successive responses get successive draws.
// Without a seed the fixed offset is used, with negative values raised to 0.
qint64 TestHttpServer::drawStart(const QByteArray& path, const Route& route) {
    const auto draws = m_startDraws.find(path);
    if (!route.startSeed || draws == m_startDraws.end()) {
        return std::max<qint64>(0, route.startOffset);
    }
    // A seeded route with neither a span nor a pattern has nothing to draw from and starts at 0,
    // as does a span of 1.
    const qint64 span = route.startSpan > 0 ? route.startSpan : route.body.size();
    return span > 1 ? qint64(draws->bounded(quint64(span))) : 0;
}

void TestHttpServer::clearRequests() {
    m_requests.clear();
    ++m_generation;
}

void TestHttpServer::closeAllConnections() {
    // Iterates over a copy because dropConnection() removes entries from m_connections.
    const QList<Connection*> connections = m_connections;
    for (Connection* connection : connections) {
        dropConnection(connection);
    }
}

void TestHttpServer::acceptPending() {
    while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        // Ids start at 1 and are not reused by this server.
        m_connections.append(new Connection(this, socket, ++m_nextConnectionId));
    }
}

TestHttpServer::Route TestHttpServer::routeFor(const QByteArray& path) const {
    if (const auto it = m_routes.constFind(path); it != m_routes.constEnd()) {
        return *it;
    }
    return Route::error(404, "Not Found");
}

int TestHttpServer::addRequest(const Request& request) {
    m_requests.append(request);
    // Computed before the signal, since a slot may clear the log; the caller's generation check
    // covers an index made stale that way.
    const int index = int(m_requests.size()) - 1;
    Q_EMIT requestReceived(index);
    return index;
}

void TestHttpServer::updateRequest(int index, quint64 generation, const Request& request) {
    // After clearRequests() the same index may belong to a newer request; the generation check
    // keeps an old connection from overwriting it.
    if (generation == m_generation && index < m_requests.size()) {
        m_requests[index] = request;
    }
}

void TestHttpServer::dropConnection(Connection* connection) {
    // Makes a second call for the same connection do nothing, so it can be reached from a socket
    // signal, a reset or closeAllConnections().
    if (!m_connections.removeOne(connection)) {
        return;
    }
    connection->stop();
    // Deferred: we may be inside one of its own slots.
    connection->deleteLater();
}
