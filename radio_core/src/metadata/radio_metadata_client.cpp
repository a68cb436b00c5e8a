#include "metadata/radio_metadata_client.h"

#include <QDebug>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <algorithm>

#include "async/clock.h"
#include "config/station_config.h"
#include "metadata/body_text.h"
#include "metadata/cover_art_log.h"
#include "metadata/cover_query_text.h"
#include "metadata/cover_service_answer.h"
#include "metadata/form_query.h"
#include "metadata/http_exchange.h"
#include "metadata/json_text.h"
#include "metadata/metadata_exception.h"
#include "metadata/music_brainz_answer.h"
#include "metadata/request_spacing.h"
#include "net/radio_http_overrides.h"
#include "text/remote_text.h"

namespace {

QUrl serviceUrl(const QUrl& base, const QString& path) {
    QUrl url = base.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    url.setPath(path);
    return url;
}

QString urlText(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded);
}

void logLine(const QString& line) {
    qInfo().noquote() << line;
}

}  // namespace

RadioMetadataClient::RadioMetadataClient(const StationConfig& config, Clock& clock,
                                         RequestSpacing& musicBrainzSpacing, QObject* parent)
    : QObject(parent),
      clock_(clock),
      musicBrainzSpacing_(musicBrainzSpacing),
      httpClient_(createRadioMetadataHttpClient(this)),
      nowPlayingUri_(serviceUrl(config.stationWeb, QStringLiteral("/player/getRds"))),
      coversUri_(serviceUrl(config.operatorCovers, QStringLiteral("/covers.php"))),
      musicBrainzUri_(serviceUrl(config.musicBrainz, QStringLiteral("/ws/2/release"))),
      coverArtArchiveUri_(config.coverArtArchive) {}

RadioMetadataClient::RadioMetadataClient(const StationConfig& config, QObject* parent)
    : RadioMetadataClient(config, Clock::system(), RequestSpacing::musicBrainz(), parent) {}

RadioMetadataClient::~RadioMetadataClient() {
    // Waiting fetches fail now, while the client is still whole, rather than hang.
    close();
}

QNetworkAccessManager* RadioMetadataClient::createRadioMetadataHttpClient(QObject* parent) {
    return RadioHttpOverrides::createClient(parent);
}

void RadioMetadataClient::close() {
    closed_ = true;
    QList<QPointer<QNetworkReply>> open;
    for (QNetworkReply* reply : httpClient_->findChildren<QNetworkReply*>()) {
        if (!reply->isFinished()) {
            open.append(reply);
        }
    }
    // Aborting resumes the waiting fetches at once; they may touch the other replies.
    for (const QPointer<QNetworkReply>& reply : std::as_const(open)) {
        if (reply && !reply->isFinished()) {
            reply->abort();
        }
    }
    httpClient_->clearConnectionCache();
}

void RadioMetadataClient::throwIfClosed() const {
    if (closed_) {
        throw MetadataException(QStringLiteral("metadata client is closed"));
    }
}

QCoro::Task<HttpAnswer> RadioMetadataClient::get(QUrl url, std::chrono::milliseconds timeout) {
    throwIfClosed();
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("X-Requested-With", "XMLHttpRequest");
    co_return co_await HttpExchange::get(*httpClient_, request, clock_, timeout);
}

QCoro::Task<NowPlaying> RadioMetadataClient::fetchNowPlaying() {
    logLine(QStringLiteral("[metadata] rds request ") + urlText(nowPlayingUri_));
    const HttpAnswer answer = co_await get(nowPlayingUri_, nowPlayingTimeout);
    if (answer.status != 200) {
        logLine(QStringLiteral("[metadata] rds response http %1").arg(answer.status));
        throw MetadataException(QStringLiteral("RDS returned HTTP %1").arg(answer.status));
    }
    if (answer.bodyTooLarge) {
        throw MetadataException(QStringLiteral("RDS payload larger than %1 bytes refused")
                                    .arg(HttpAnswer::maxBodyBytes));
    }
    const QString body = decodeBodyText(answer.body, answer.contentType);
    QString error;
    const std::optional<QJsonValue> json = parseJsonText(body, error);
    if (!json) {
        throw MetadataException(QStringLiteral("RDS payload is not JSON: ") + error);
    }
    if (!json->isObject()) {
        throw MetadataException(QStringLiteral("RDS payload is not a JSON object (") +
                                jsonKindName(*json) + QStringLiteral(")"));
    }
    const QJsonObject object = json->toObject();
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end());  // QString's operator< compares UTF-16 code units
    logLine(QStringLiteral("[metadata] rds response ok keys=[") +
            logSafe(keys.join(QStringLiteral(", "))) + QStringLiteral("]"));
    co_return NowPlaying::fromJson(object);
}

QCoro::Task<std::optional<CoverArt>> RadioMetadataClient::fetchCoverArt(NowPlaying record) {
    if (!record.hasTrack()) {
        logCoverArt(QStringLiteral("skip"), QStringLiteral("missing track metadata"), record);
        co_return std::nullopt;
    }
    const QString artist = coverArtistTerm(record);
    const QStringList candidates = coverTitleCandidates(coverBaseTitle(record));
    for (const QString& title : candidates) {
        std::optional<CoverArt> cover =
            co_await fetchMusicBrainzCoverArtCandidate(artist, record, title);
        if (cover) {
            co_return cover;
        }
    }
    for (const QString& title : candidates) {
        std::optional<CoverArt> cover = co_await fetchCoverArtCandidate(artist, record, title);
        if (cover) {
            co_return cover;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<CoverArt>> RadioMetadataClient::fetchMusicBrainzCoverArtCandidate(
    QString artistTerm, NowPlaying record, QString titleCandidate) {
    QString query =
        QStringLiteral("artist:\"") + escapeMusicBrainzQuery(artistTerm) + QStringLiteral("\"");
    if (!titleCandidate.isEmpty()) {
        query += QStringLiteral(" AND release:\"") + escapeMusicBrainzQuery(titleCandidate) +
                 QStringLiteral("\"");
    }
    const QUrl url =
        withFormQuery(musicBrainzUri_, {{QStringLiteral("query"), query},
                                        {QStringLiteral("fmt"), QStringLiteral("json")},
                                        {QStringLiteral("limit"), QStringLiteral("5")}});
    logCoverArt(QStringLiteral("musicbrainz-request"), urlText(url), record);
    const QPointer<RadioMetadataClient> self(this);
    co_await musicBrainzSpacing_.waitForTurn(clock_);
    if (!self) {
        throw MetadataException(QStringLiteral("metadata client is closed"));
    }
    const HttpAnswer answer = co_await get(url, coverRequestTimeout);
    CoverAnswerVerdict verdict =
        MusicBrainzAnswer::judge(answer, coverArtArchiveUri_, titleCandidate);
    logCoverArt(QStringLiteral("musicbrainz-response"), verdict.detail, record);
    co_return verdict.cover;
}

QCoro::Task<std::optional<CoverArt>> RadioMetadataClient::fetchCoverArtCandidate(
    QString artistTerm, NowPlaying record, QString titleCandidate) {
    FormParameters parameters{{QStringLiteral("artist"), artistTerm}};
    if (!titleCandidate.isEmpty()) {
        parameters.append({QStringLiteral("title"), titleCandidate});
    }
    const QUrl url = withFormQuery(coversUri_, parameters);
    logCoverArt(QStringLiteral("request"), urlText(url), record);
    const HttpAnswer answer = co_await get(url, coverRequestTimeout);
    CoverAnswerVerdict verdict = CoverServiceAnswer::judge(answer, coversUri_);
    logCoverArt(QStringLiteral("response"), verdict.detail, record);
    co_return verdict.cover;
}
