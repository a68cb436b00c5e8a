#pragma once

#include <QString>
#include <QUrl>
#include <stdexcept>

/// A configuration file or value that cannot be used.
class StationConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Base URLs (scheme, host, port) of every service the player talks to.
/// Built-in defaults; an INI file named by KOV_STATION_CONFIG overrides any of them.
class StationConfig {
public:
    static constexpr const char* environmentVariable = "KOV_STATION_CONFIG";

    QUrl streamHostingPrimary;    // first server of the stream hosting service
    QUrl streamHostingSecondary;  // second server of the stream hosting service
    QUrl operatorStreams;         // the station operator's stream server
    QUrl stationWeb;              // the station's web server (now-playing service)
    QUrl operatorCovers;          // the operator's cover service
    QUrl musicBrainz;
    QUrl coverArtArchive;
    QUrl siteAddress;  // named in the User-Agent

    static StationConfig defaults();

    /// Defaults overridden by the file's [urls] entries. Throws StationConfigError naming the
    /// file, the line and what is wrong.
    static StationConfig fromFile(const QString& path);

    /// fromFile() when KOV_STATION_CONFIG is set and not empty, else defaults().
    static StationConfig fromEnvironment();

    /// "KOV Station/1.0 (" + site address + ")".
    QString userAgent() const;
    /// Whether any stream or service is reached over HTTPS.
    bool usesTls() const;

    /// Checks that `text` is an http(s) base URL without path, query or credentials.
    static QUrl parseBaseUrl(const QString& text);
};
