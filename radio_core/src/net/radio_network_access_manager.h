#pragma once

#include <QNetworkAccessManager>

/// QNetworkAccessManager that gives every request the product User-Agent unless the request
/// names its own.
class RadioNetworkAccessManager final : public QNetworkAccessManager {
    Q_OBJECT
public:
    RadioNetworkAccessManager(QByteArray userAgent, QObject* parent = nullptr);

    const QByteArray& userAgent() const { return userAgent_; }

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    QByteArray userAgent_;
};
