#pragma once
#include <QUrl>

#include "config/station_config.h"

/// Every service on a loopback port where nothing listens, so that nothing a test starts can
/// leave the machine; a test then points what it serves at its own server.
inline StationConfig loopbackConfig() {
    StationConfig config;
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
    for (QUrl* url : {&config.streamHostingPrimary, &config.streamHostingSecondary,
                      &config.operatorStreams, &config.stationWeb, &config.operatorCovers,
                      &config.musicBrainz, &config.coverArtArchive, &config.siteAddress}) {
        *url = nowhere;
    }
    return config;
}

/// The now-playing and cover services at `base`; the streams nowhere.
inline StationConfig metadataServicesAt(const QUrl& base) {
    StationConfig config = loopbackConfig();
    config.stationWeb = base;
    config.operatorCovers = base;
    config.musicBrainz = base;
    config.coverArtArchive = base;
    return config;
}
