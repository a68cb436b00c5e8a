/*
 * Accepts loopback connections, collects a request head from each and routes it by path.
 * acceptPending() wires up the socket, readFrom() gathers bytes in pendingHeads_ until the blank
 * line, parseHead() splits the head, and dispatch() passes it to the control handler, a stream
 * mount or the services. A connection carries one request: respond() closes it after the answer,
 * while a mount takes the socket over and keeps writing to it.
 */
#include "sim_server.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

#include "cover_service.h"
#include "fault_controls.h"
#include "playlist.h"
#include "station_clock.h"
#include "stream_mount.h"

namespace {

// Bounds what a client can make the server buffer without ever finishing its head.
constexpr qsizetype maxHeadBytes = 16 * 1024;

QByteArray reasonFor(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

SimServer::SimServer(const StationClock& clock, Playlist& playlist, CoverService& covers,
                     FaultControls& faults, bool quiet, QObject* parent)
    : QObject(parent),
      clock_(clock),
      playlist_(playlist),
      covers_(covers),
      faults_(faults),
      quiet_(quiet) {
    connect(&tcp_, &QTcpServer::newConnection, this, &SimServer::acceptPending);
}

// Mounts are keyed by the path they have at this call, and a second mount with the same path
// replaces the first. Only the pointer is kept and it is not deleted here, so the mount must
// outlive its use by the server.
void SimServer::addMount(StreamMount* mount) {
    mounts_.insert(mount->settings().path, mount);
}

// Port 0 lets the system pick a free port; port() then reports the one chosen.
bool SimServer::listen(quint16 port) {
    return tcp_.listen(QHostAddress::LocalHost, port);
}

std::optional<SimServer::Request> SimServer::parseHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes. Exactly three parts
    // are required, so a doubled space in the request line makes the head invalid.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/")) {
        return std::nullopt;
    }
    Request request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    // The fixed prefix turns the target into a full URL that QUrl can split. The check for a
    // leading slash keeps out targets that would otherwise run into the host part, as well as
    // forms such as "*".
    const QUrl url = QUrl::fromEncoded("http://127.0.0.1" + request.target);
    if (!url.isValid() || !request.target.startsWith('/')) {
        return std::nullopt;
    }
    request.path = url.path();
    // Left encoded for QUrlQuery, so an escaped "%26" inside a value does not split it in two. The
    // path above is decoded, and routing compares the decoded form.
    request.query = QUrlQuery(url.query(QUrl::FullyEncoded));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped rather than failing the
        // request. A repeated header keeps its last value.
        if (colon > 0) {
            request.headers.insert(line.left(colon).trimmed().toLower(),
                                   line.mid(colon + 1).trimmed());
        }
    }
    return request;
}

void SimServer::acceptPending() {
    while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
        // The socket frees itself once disconnected, whichever side closed it, so code that holds
        // it across event loop turns needs a QPointer.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this,
                [this, socket] { pendingHeads_.remove(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        pendingHeads_.insert(socket, {});
    }
}

// An entry in pendingHeads_ means the head is still being read. Once it is removed, the request
// has been handed on, and later input is read only to be thrown away. A head may arrive in many
// pieces, so the search runs over all bytes gathered so far.
void SimServer::readFrom(QTcpSocket* socket) {
    const auto pending = pendingHeads_.find(socket);
    if (pending == pendingHeads_.end()) {
        socket->readAll();  // a stream listener or an answered request: nothing more to read
        return;
    }
    pending->append(socket->readAll());
    const qsizetype end = pending->indexOf("\r\n\r\n");
    if (end < 0) {
        if (pending->size() > maxHeadBytes) {
            pendingHeads_.erase(pending);
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    // Copied out before the erase, which ends the life of the buffer. Anything behind the blank
    // line, such as a request body, is dropped with it.
    const QByteArray head = pending->left(end);
    pendingHeads_.erase(pending);
    const std::optional<Request> request = parseHead(head);
    if (!request) {
        respond(socket, Request{}, 400, "text/plain", "bad request\n");
        return;
    }
    dispatch(socket, *request);
}

// Control paths come first, so neither a mount nor a fault rule can get in the way of clearing
// faults. For a mount, the fault rule is checked before the method: a refused mount drops even a
// POST without an answer.
void SimServer::dispatch(QTcpSocket* socket, const Request& request) {
    if (request.path.startsWith(QLatin1String("/control/"))) {
        answerControl(socket, request);
        return;
    }
    if (StreamMount* mount = mounts_.value(request.path)) {
        const std::optional<FaultControls::MountRule> rule = faults_.mountRule(request.path);
        if (rule && rule->kind == FaultControls::MountFault::refuse) {
            // Status 0 is logged as "-", since no HTTP answer is sent.
            log(request, 0, QStringLiteral("refused"));
            socket->abort();
            socket->deleteLater();
            return;
        }
        if (rule && rule->kind == FaultControls::MountFault::unavailable) {
            respond(socket, request, 503, "text/plain", "mount unavailable\n");
            return;
        }
        if (request.method != "GET") {
            respond(socket, request, 405, "text/plain", "GET only\n");
            return;
        }
        const bool icy = request.headers.value("icy-metadata").trimmed() == "1";
        log(request, 200, icy ? QStringLiteral("icy") : QString());
        // From here on the mount writes to the socket; no respond() follows, as it would close the
        // stream.
        mount->addListener(socket, icy);
        return;
    }
    answerService(socket, request);
}

// Builds the regular answer first and lets a fault rule replace or delay it afterwards. The rule
// is looked up for unknown paths too, so the 404 fallback can also be altered.
void SimServer::answerService(QTcpSocket* socket, const Request& request) {
    int status = 404;
    QByteArray type = "text/plain";
    QByteArray body = "not found\n";
    if (request.path == QLatin1String("/player/getRds")) {
        status = 200;
        type = "application/json; charset=utf-8";
        body = playlist_.nowPlayingJson();
    } else if (const std::optional<CoverService::Answer> answer =
                   covers_.answer(request.path, request.query)) {
        status = answer->status;
        type = answer->contentType;
        body = answer->body;
    }
    const std::optional<FaultControls::ServiceRule> rule = faults_.serviceRule(request.path);
    if (!rule) {
        respond(socket, request, status, type, body);
        return;
    }
    switch (rule->kind) {
        case FaultControls::ServiceFault::notFound:
            respond(socket, request, 404, "text/plain", "not found\n");
            return;
        case FaultControls::ServiceFault::invalidJson:
            // Cut off before the closing brace on purpose: status and type look fine, and only
            // parsing the body reveals the fault.
            respond(socket, request, 200, "application/json", "{\"title\": \"Łąka\", \"author\"");
            return;
        case FaultControls::ServiceFault::slow: {
            // The body is taken now: a slow answer still describes the moment it was asked.
            const QPointer<QTcpSocket> guard(socket);
            // The client may hang up during the delay and the socket be deleted; the guard is then
            // null and the answer is dropped. Having `this` as context cancels the call if the
            // server goes first.
            QTimer::singleShot(rule->delayMs, this, [this, guard, request, status, type, body] {
                if (guard) {
                    respond(guard, request, status, type, body);
                }
            });
            return;
        }
    }
}

// Status answers any method, while the actions need POST. The method is checked before the path,
// so a GET for an unknown control gets 405, not 404.
void SimServer::answerControl(QTcpSocket* socket, const Request& request) {
    if (request.path == QLatin1String("/control/status")) {
        QJsonObject listeners;
        for (auto it = mounts_.cbegin(); it != mounts_.cend(); ++it) {
            listeners.insert(it.key(), it.value()->listenerCount());
        }
        const QJsonObject status{
            {QStringLiteral("elapsedMs"), clock_.elapsedMs()},
            {QStringLiteral("trackIndex"), playlist_.currentIndex()},
            {QStringLiteral("streamTitle"), playlist_.streamTitle()},
            {QStringLiteral("listeners"), listeners},
        };
        respond(socket, request, 200, "application/json; charset=utf-8",
                QJsonDocument(status).toJson(QJsonDocument::Compact));
        return;
    }
    if (request.method != "POST") {
        respond(socket, request, 405, "text/plain", "POST only\n");
        return;
    }
    QString error;
    if (request.path == QLatin1String("/control/clear")) {
        faults_.clear();
    } else if (request.path == QLatin1String("/control/fault") ||
               request.path == QLatin1String("/control/service")) {
        // Both paths feed the same parser, so the query decides which kind of rule is set; an
        // empty string means success.
        error = faults_.apply(request.query);
    } else {
        respond(socket, request, 404, "text/plain", "unknown control\n");
        return;
    }
    if (error.isEmpty()) {
        respond(socket, request, 200, "text/plain", "ok\n");
    } else {
        respond(socket, request, 400, "text/plain", error.toUtf8() + '\n');
    }
}

void SimServer::respond(QTcpSocket* socket, const Request& request, int status,
                        const QByteArray& type, const QByteArray& body) {
    log(request, status);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonFor(status) +
                      "\r\nContent-Type: " + type +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nServer: station_sim\r\nConnection: close\r\n\r\n";
    socket->write(head);
    // HEAD gets the same headers, including the length of the body it would have received.
    if (request.method != "HEAD") {
        socket->write(body);
    }
    // Qt sends what is still queued before closing, so the body is not cut short; abort() would
    // discard it.
    socket->disconnectFromHost();
}

void SimServer::log(const Request& request, int status, const QString& note) {
    if (quiet_) {
        return;
    }
    // All values go into a single arg() call, which fills the markers in one pass. Chained calls
    // would take a "%2" inside a target such as "/a%2Fb" for a marker.
    const QString line =
        QStringLiteral("%1 %2 %3 %4%5\n")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")),
                 QString::fromLatin1(request.method), QString::fromLatin1(request.target),
                 status > 0 ? QString::number(status) : QStringLiteral("-"),
                 note.isEmpty() ? QString() : QLatin1Char(' ') + note);
    std::fputs(line.toLocal8Bit().constData(), stdout);
    // Makes each line show at once even when stdout is a pipe or a file.
    std::fflush(stdout);
}
