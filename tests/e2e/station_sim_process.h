#pragma once
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

/// The loopback station as a separate process on a free port, spoken to over HTTP only.
class StationSimProcess {
public:
    explicit StationSimProcess(QString program);
    ~StationSimProcess();
    StationSimProcess(const StationSimProcess&) = delete;
    StationSimProcess& operator=(const StationSimProcess&) = delete;

    /// Starts with `arguments` added to the port, cache and configuration options and waits
    /// until it listens (its first start encodes the audio, which may take a while).
    bool start(const QString& cacheDir, const QString& configPath, const QStringList& arguments,
               QString* error);
    void stop();

    quint16 port() const { return port_; }
    /// POST to a control path such as "/control/fault?mount=/kov&kind=close".
    bool control(const QByteArray& pathAndQuery);
    /// The station clock and playlist as "/control/status" reports them; empty on failure.
    QJsonObject status();
    qint64 elapsedMs() { return qint64(status().value(QStringLiteral("elapsedMs")).toDouble(-1)); }

private:
    QProcess process_;
    quint16 port_ = 0;
};

/// One HTTP/1.1 exchange on loopback; the status code and body, or status 0 on failure.
struct LoopbackReply {
    int status = 0;
    QByteArray body;
};
LoopbackReply loopbackHttp(quint16 port, const QByteArray& method, const QByteArray& pathAndQuery);
