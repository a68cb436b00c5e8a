#include "net/radio_network_access_manager.h"

#include <QNetworkRequest>

#include "net/tls_trust.h"

RadioNetworkAccessManager::RadioNetworkAccessManager(QByteArray userAgent, QObject* parent)
    : QNetworkAccessManager(parent), userAgent_(std::move(userAgent)) {}

QNetworkReply* RadioNetworkAccessManager::createRequest(Operation operation,
                                                        const QNetworkRequest& request,
                                                        QIODevice* outgoingData) {
    if (request.url().scheme() == QLatin1String("https")) {
        TlsTrust::deferredFromEnvironment().beforeTlsRequest();
    }
    if (request.hasRawHeader("User-Agent")) {
        return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    }
    QNetworkRequest withAgent(request);
    withAgent.setRawHeader("User-Agent", userAgent_);
    return QNetworkAccessManager::createRequest(operation, withAgent, outgoingData);
}
