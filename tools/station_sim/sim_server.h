#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>
#include <optional>

class CoverService;
class FaultControls;
class Playlist;
class QTcpSocket;
class StationClock;
class StreamMount;

/// The simulator's one HTTP/1.1 port on 127.0.0.1: stream mounts, the now-playing service,
/// the cover services and the control endpoint. Every answer but a stream closes the
/// connection after it.
class SimServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QString path;
        QUrlQuery query;
        QHash<QByteArray, QByteArray> headers;  // names in lower case
    };

    SimServer(const StationClock& clock, Playlist& playlist, CoverService& covers,
              FaultControls& faults, bool quiet, QObject* parent = nullptr);

    void addMount(StreamMount* mount);
    bool listen(quint16 port);
    QString errorString() const { return tcp_.errorString(); }
    quint16 port() const { return tcp_.serverPort(); }

    /// Parses a request head (request line and headers, without the blank line).
    static std::optional<Request> parseHead(const QByteArray& head);

private:
    void acceptPending();
    void readFrom(QTcpSocket* socket);
    void dispatch(QTcpSocket* socket, const Request& request);
    void answerService(QTcpSocket* socket, const Request& request);
    void answerControl(QTcpSocket* socket, const Request& request);
    void respond(QTcpSocket* socket, const Request& request, int status, const QByteArray& type,
                 const QByteArray& body);
    void log(const Request& request, int status, const QString& note = {});

    const StationClock& clock_;
    Playlist& playlist_;
    CoverService& covers_;
    FaultControls& faults_;
    bool quiet_;
    QTcpServer tcp_;
    QHash<QString, StreamMount*> mounts_;
    QHash<QTcpSocket*, QByteArray> pendingHeads_;
};
