/*
 * Runs the station as a child process and talks to it in blocking HTTP exchanges, so no event loop
 * is needed. start() reads the port from the child's standard output, and control() and status()
 * then send their requests there, which is why they work only after it has succeeded.
 */
#include "station_sim_process.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>

LoopbackReply loopbackHttp(quint16 port, const QByteArray& method, const QByteArray& pathAndQuery) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000)) {
        return {};
    }
    socket.write(method + ' ' + pathAndQuery +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    QByteArray wire;
    QElapsedTimer clock;
    clock.start();
    // The request asks for the connection to be closed, so the peer's close marks the end of the
    // reply; Content-Length is not read. Ten seconds bound a peer that keeps it open.
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 10'000) {
        if (socket.waitForReadyRead(200)) {
            wire += socket.readAll();
        }
    }
    // Takes in bytes that arrived together with the close, after which the loop no longer runs.
    wire += socket.readAll();
    const qsizetype end = wire.indexOf("\r\n\r\n");
    if (end < 0) {
        return {};
    }
    // The second word of the status line is the code: "HTTP/1.1 200 OK" gives 200, and a line
    // without a number gives 0.
    return {wire.left(end).split(' ').value(1).toInt(), wire.mid(end + 4)};
}

StationSimProcess::StationSimProcess(QString program) {
    process_.setProgram(std::move(program));
}

StationSimProcess::~StationSimProcess() {
    stop();
}

bool StationSimProcess::start(const QString& cacheDir, const QString& configPath,
                              const QStringList& arguments, QString* error) {
    process_.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                      QStringLiteral("--quiet"), QStringLiteral("--cache"),
                                      cacheDir, QStringLiteral("--print-config"), configPath} +
                          arguments);
    // Only standard error is passed through to the test's own; standard output stays readable
    // here, as the port is announced on it.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    if (!process_.waitForStarted(10'000)) {
        *error = QStringLiteral("station_sim did not start: ") + process_.errorString();
        return false;
    }
    static const QRegularExpression listening(
        QStringLiteral("station_sim listening on http://127\\.0\\.0\\.1:(\\d+)"));
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300'000) {
        if (process_.waitForReadyRead(200)) {
            output += process_.readAllStandardOutput();
        }
        const auto match = listening.match(QString::fromUtf8(output));
        // The output is gathered across reads because the line may arrive in pieces. The
        // configuration file must have content too, since callers hand it to the program next.
        if (match.hasMatch() && QFileInfo(configPath).size() > 0) {
            port_ = quint16(match.captured(1).toUInt());
            return true;
        }
        // A child that has exited will never announce a port, so the wait ends now instead of
        // after five minutes.
        if (process_.state() == QProcess::NotRunning) {
            break;
        }
    }
    *error = QStringLiteral("station_sim did not come up: ") + QString::fromUtf8(output);
    stop();
    return false;
}

void StationSimProcess::stop() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        // The child gets five seconds to end by itself before it is killed.
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

bool StationSimProcess::control(const QByteArray& pathAndQuery) {
    return loopbackHttp(port_, "POST", pathAndQuery).status == 200;
}

QJsonObject StationSimProcess::status() {
    const LoopbackReply reply = loopbackHttp(port_, "GET", "/control/status");
    return reply.status == 200 ? QJsonDocument::fromJson(reply.body).object() : QJsonObject();
}
