#include "config/station_config.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <array>

namespace {

struct Key {
    const char* name;
    QUrl StationConfig::*field;
};

constexpr std::array<Key, 8> keys{{
    {"streamHostingPrimary", &StationConfig::streamHostingPrimary},
    {"streamHostingSecondary", &StationConfig::streamHostingSecondary},
    {"operatorStreams", &StationConfig::operatorStreams},
    {"stationWeb", &StationConfig::stationWeb},
    {"operatorCovers", &StationConfig::operatorCovers},
    {"musicBrainz", &StationConfig::musicBrainz},
    {"coverArtArchive", &StationConfig::coverArtArchive},
    {"siteAddress", &StationConfig::siteAddress},
}};

StationConfigError fileError(const QString& path, int line, const QString& what) {
    return StationConfigError(
        QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(what).toStdString());
}

}  // namespace

StationConfig StationConfig::defaults() {
    StationConfig config;
    config.streamHostingPrimary = QUrl(QStringLiteral("https://stream1.radiokov.pl:9221"));
    config.streamHostingSecondary = QUrl(QStringLiteral("https://stream2.radiokov.pl:9229"));
    config.operatorStreams = QUrl(QStringLiteral("https://streams.radiokov.pl:8001"));
    config.stationWeb = QUrl(QStringLiteral("https://radiokov.pl"));
    config.operatorCovers = QUrl(QStringLiteral("https://radiokov.pl"));
    config.musicBrainz = QUrl(QStringLiteral("https://musicbrainz.org"));
    config.coverArtArchive = QUrl(QStringLiteral("https://coverartarchive.org"));
    config.siteAddress = QUrl(QStringLiteral("https://radiokov.pl"));
    return config;
}

QUrl StationConfig::parseBaseUrl(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) {
        throw StationConfigError("not a valid URL: " + text.toStdString());
    }
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
        throw StationConfigError("URL must start with http:// or https://: " + text.toStdString());
    }
    if (url.host().isEmpty()) {
        throw StationConfigError("URL has no host: " + text.toStdString());
    }
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/"))) {
        throw StationConfigError(
            "URL must hold only scheme, host and port (no path, query or credentials): " +
            text.toStdString());
    }
    QUrl base = url;
    base.setPath(QString());
    return base;
}

StationConfig StationConfig::fromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        throw StationConfigError(
            QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    }
    const QString text = QString::fromUtf8(file.readAll());
    StationConfig config = defaults();
    QString section;
    int lineNumber = 0;
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        ++lineNumber;
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                throw fileError(path, lineNumber, QStringLiteral("unterminated section header"));
            }
            section = line.mid(1, line.size() - 2).trimmed();
            if (section != QLatin1String("urls")) {
                throw fileError(
                    path, lineNumber,
                    QStringLiteral("unknown section [%1]; expected [urls]").arg(section));
            }
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            throw fileError(path, lineNumber, QStringLiteral("expected key=value"));
        }
        if (section.isEmpty()) {
            throw fileError(path, lineNumber, QStringLiteral("entry outside the [urls] section"));
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        const auto match = std::find_if(keys.begin(), keys.end(), [&](const Key& candidate) {
            return key == QLatin1String(candidate.name);
        });
        if (match == keys.end()) {
            QStringList known;
            for (const Key& candidate : keys) {
                known << QLatin1String(candidate.name);
            }
            throw fileError(path, lineNumber,
                            QStringLiteral("unknown key \"%1\"; known keys: %2")
                                .arg(key, known.join(QStringLiteral(", "))));
        }
        try {
            config.*(match->field) = parseBaseUrl(value);
        } catch (const StationConfigError& error) {
            throw fileError(path, lineNumber,
                            key + QStringLiteral(": ") + QString::fromUtf8(error.what()));
        }
    }
    return config;
}

StationConfig StationConfig::fromEnvironment() {
    const QString path = qEnvironmentVariable(environmentVariable);
    return path.isEmpty() ? defaults() : fromFile(path);
}

bool StationConfig::usesTls() const {
    for (const QUrl* url : {&streamHostingPrimary, &streamHostingSecondary, &operatorStreams,
                            &stationWeb, &operatorCovers, &musicBrainz, &coverArtArchive}) {
        if (url->scheme() == QLatin1String("https")) {
            return true;
        }
    }
    return false;
}

QString StationConfig::userAgent() const {
    return QStringLiteral("KOV Station/1.0 (") + siteAddress.toString() + QLatin1Char(')');
}
