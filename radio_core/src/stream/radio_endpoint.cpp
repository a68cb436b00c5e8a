#include "stream/radio_endpoint.h"

#include <QHash>
#include <utility>

#include "config/station_config.h"

namespace {

QUrl streamUrl(const QUrl& base, const QString& path) {
    QUrl url = base;
    url.setPath(path);
    return url;
}

}  // namespace

QString streamFormatName(StreamFormat format) {
    switch (format) {
        case StreamFormat::mp3:
            return QStringLiteral("MP3");
        case StreamFormat::aac:
            return QStringLiteral("AAC+");
    }
    return {};
}

RadioEndpoint::RadioEndpoint(QString id, QString label, QUrl url, StreamFormat format,
                             qint64 bitrateKbps)
    : id_(std::move(id)),
      label_(std::move(label)),
      url_(std::move(url)),
      format_(format),
      bitrateKbps_(bitrateKbps) {}

QString RadioEndpoint::shortDescription() const {
    return streamFormatName(format_) + QLatin1Char(' ') + QString::number(bitrateKbps_) +
           QStringLiteral(" kbps");
}

QList<RadioEndpoint> radioKovEndpoints(const StationConfig& config) {
    return {
        RadioEndpoint(QStringLiteral("nadaje-mp3-128"), QStringLiteral("NADAJE 128"),
                      streamUrl(config.streamHostingPrimary, QStringLiteral("/kov")),
                      StreamFormat::mp3, 128),
        RadioEndpoint(QStringLiteral("nadaje-aac-64"), QStringLiteral("NADAJE AAC"),
                      streamUrl(config.streamHostingSecondary, QStringLiteral("/kov.aac")),
                      StreamFormat::aac, 64),
        RadioEndpoint(QStringLiteral("yrt-mp3-320"), QStringLiteral("KOV HQ 320"),
                      streamUrl(config.operatorStreams, QStringLiteral("/radiokov")),
                      StreamFormat::mp3, 320),
        RadioEndpoint(QStringLiteral("yrt-mp3-192"), QStringLiteral("KOV 192"),
                      streamUrl(config.operatorStreams, QStringLiteral("/radiokov192")),
                      StreamFormat::mp3, 192),
    };
}

QList<RadioEndpoint> endpointOrder(const std::optional<QString>& lastEndpointId,
                                   StreamQuality quality, const QList<RadioEndpoint>& table) {
    static const QStringList highOrder = {
        QStringLiteral("yrt-mp3-320"), QStringLiteral("yrt-mp3-192"),
        QStringLiteral("nadaje-aac-64"), QStringLiteral("nadaje-mp3-128")};
    static const QStringList normalOrder = {
        QStringLiteral("nadaje-mp3-128"), QStringLiteral("nadaje-aac-64"),
        QStringLiteral("yrt-mp3-192"), QStringLiteral("yrt-mp3-320")};

    QHash<QString, const RadioEndpoint*> byId;
    for (const RadioEndpoint& endpoint : table) {
        byId.insert(endpoint.id(), &endpoint);
    }

    QList<RadioEndpoint> ordered;
    for (const QString& id : quality == StreamQuality::high ? highOrder : normalOrder) {
        if (const RadioEndpoint* endpoint = byId.value(id)) {
            ordered.append(*endpoint);
        }
    }

    if (!lastEndpointId) {
        return ordered;
    }
    const RadioEndpoint* last = byId.value(*lastEndpointId);
    if (!last || !ordered.contains(*last)) {
        return ordered;
    }
    QList<RadioEndpoint> result{*last};
    for (const RadioEndpoint& endpoint : std::as_const(ordered)) {
        if (endpoint.id() != last->id()) {
            result.append(endpoint);
        }
    }
    return result;
}
