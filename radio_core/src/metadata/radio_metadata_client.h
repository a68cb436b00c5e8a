#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

#include "metadata/cover_art.h"
#include "metadata/http_answer.h"
#include "metadata/now_playing.h"

class Clock;
class QNetworkAccessManager;
class RequestSpacing;
class StationConfig;

/// Talks to the services that describe what is on air: the station's now-playing service, and
/// for covers MusicBrainz (whose releases the Cover Art Archive pictures) and the operator's
/// cover service. Fetches are independent and may overlap.
class RadioMetadataClient final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds nowPlayingTimeout{5'000};
    static constexpr std::chrono::milliseconds coverRequestTimeout{10'000};

    /// Base URLs come from `config`; time-outs run on `clock`; MusicBrainz requests keep to
    /// `musicBrainzSpacing`. No I/O.
    explicit RadioMetadataClient(const StationConfig& config, Clock& clock,
                                 RequestSpacing& musicBrainzSpacing, QObject* parent = nullptr);
    /// With the system clock and the process-wide MusicBrainz spacing.
    explicit RadioMetadataClient(const StationConfig& config, QObject* parent = nullptr);
    ~RadioMetadataClient() override;

    /// A new HTTP client from the process-wide factory (product User-Agent), owned by `parent`.
    static QNetworkAccessManager* createRadioMetadataHttpClient(QObject* parent);

    QNetworkAccessManager* httpClient() const { return httpClient_; }
    const QUrl& nowPlayingUri() const { return nowPlayingUri_; }
    const QUrl& coversUri() const { return coversUri_; }
    const QUrl& musicBrainzUri() const { return musicBrainzUri_; }

    /// The record on air. Throws MetadataException on a failed request, a time-out, a status
    /// other than 200 ("RDS returned HTTP {status}"), a body that is not valid in its charset
    /// or not a JSON object, or a read field that is not text.
    QCoro::Task<NowPlaying> fetchNowPlaying();

    /// A cover for the record's track, or none. Throws MetadataException when a request fails
    /// or times out, or an answer is not valid in its charset or holds a value of the wrong
    /// kind where text is read; later candidates are then not tried.
    QCoro::Task<std::optional<CoverArt>> fetchCoverArt(NowPlaying record);

    /// One MusicBrainz search for `titleCandidate` (or the artist alone when it is empty).
    QCoro::Task<std::optional<CoverArt>> fetchMusicBrainzCoverArtCandidate(QString artistTerm,
                                                                           NowPlaying record,
                                                                           QString titleCandidate);

    /// One request to the operator's cover service.
    QCoro::Task<std::optional<CoverArt>> fetchCoverArtCandidate(QString artistTerm,
                                                                NowPlaying record,
                                                                QString titleCandidate);

    /// Aborts every open request (they fail) and makes every later request fail.
    void close();
    bool isClosed() const { return closed_; }

private:
    QCoro::Task<HttpAnswer> get(QUrl url, std::chrono::milliseconds timeout);
    void throwIfClosed() const;

    Clock& clock_;
    RequestSpacing& musicBrainzSpacing_;
    QNetworkAccessManager* httpClient_;
    QUrl nowPlayingUri_;
    QUrl coversUri_;
    QUrl musicBrainzUri_;
    QUrl coverArtArchiveUri_;
    bool closed_ = false;
};
