#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

class StationConfig;

enum class StreamFormat { mp3, aac };

enum class StreamQuality { normal, high };

QString streamFormatName(StreamFormat format);

/// One mirror of the live stream.
class RadioEndpoint {
public:
    RadioEndpoint(QString id, QString label, QUrl url, StreamFormat format, qint64 bitrateKbps);

    const QString& id() const { return id_; }
    const QString& label() const { return label_; }
    const QUrl& url() const { return url_; }
    StreamFormat format() const { return format_; }
    qint64 bitrateKbps() const { return bitrateKbps_; }

    /// "MP3 128 kbps", "AAC+ 64 kbps".
    QString shortDescription() const;

    bool operator==(const RadioEndpoint&) const = default;

private:
    QString id_;
    QString label_;
    QUrl url_;
    StreamFormat format_;
    qint64 bitrateKbps_;
};

/// The four mirrors, in table order; hosts come from the configuration.
QList<RadioEndpoint> radioKovEndpoints(const StationConfig& config);

/// The order in which endpoints are tried: the last endpoint that played first (when it is
/// known), then the rest in the order of the quality tier.
QList<RadioEndpoint> endpointOrder(const std::optional<QString>& lastEndpointId,
                                   StreamQuality quality, const QList<RadioEndpoint>& table);
