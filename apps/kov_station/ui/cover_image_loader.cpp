/*
 * Fetches cover images over HTTP and hands them out decoded, by URL. request() marks a URL as
 * loading; the reply handler settles it as loaded or failed and then emits finished(), after which
 * a view can read image(). A URL stays in status_ while it is loading, loaded or failed, and that
 * entry keeps request() from fetching it twice. Dropping an old image clears its entry too, so the
 * URL can be requested anew.
 */
#include "ui/cover_image_loader.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <algorithm>

#include "net/radio_http_overrides.h"
#include "text/remote_text.h"

namespace {

constexpr qint64 diskCacheBytes = 50LL * 1024 * 1024;
constexpr int transferTimeoutMs = 15'000;
// Covers are shown at most a few hundred pixels wide; a huge image would only cost memory.
constexpr int maxDecodedSide = 1024;

bool isWebUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Gives a null image for data that cannot be decoded, which the reply handler turns into the
// failed status.
QImage decode(QByteArray data) {
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The size is known before the pixels are decoded, so the reader itself can scale a large
    // cover down: 3000 x 1500 becomes 1024 x 512. If the format does not tell its size, the image
    // is read at full size.
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > maxDecodedSide) {
        reader.setScaledSize(size.scaled(maxDecodedSide, maxDecodedSide, Qt::KeepAspectRatio));
    }
    return reader.read();
}

}  // namespace

CoverImageLoader::CoverImageLoader(QObject* parent, QString cacheDirectory)
    : QObject(parent), client_(RadioHttpOverrides::createClient(this)) {
    if (cacheDirectory.isEmpty()) {
        cacheDirectory = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                         QStringLiteral("/covers");
    }
    auto* cache = new QNetworkDiskCache(client_);
    cache->setCacheDirectory(cacheDirectory);
    cache->setMaximumCacheSize(diskCacheBytes);
    client_->setCache(cache);
    client_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    client_->setTransferTimeout(transferTimeoutMs);
}

CoverImageLoader::~CoverImageLoader() = default;

void CoverImageLoader::request(const QUrl& url) {
    if (status_.contains(url)) {
        return;
    }
    if (!isWebUrl(url)) {
        // Set before the signal, which goes out inside this call: a slot that asks for status()
        // already sees failed.
        status_.insert(url, Status::failed);
        Q_EMIT finished(url);
        return;
    }
    status_.insert(url, Status::loading);
    QNetworkRequest request(url);
    // A cached copy is used even when it is stale; the network is asked only when there is none.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    QNetworkReply* reply = client_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        reply->deleteLater();
        QImage decoded;
        if (reply->error() == QNetworkReply::NoError) {
            decoded = decode(reply->readAll());
        } else {
            qInfo().noquote() << QStringLiteral("[cover] load failed url=%1 error=%2")
                                     .arg(url.toString(QUrl::FullyEncoded),
                                          logSafe(reply->errorString()));
        }
        if (decoded.isNull()) {
            // Not tried again during this run: the screens keep their fallback.
            status_.insert(url, Status::failed);
        } else {
            status_.insert(url, Status::loaded);
            images_.insert(url, decoded);
            recent_.append(url);
            // recent_ is in order of loading, not of use: the 65th image pushes out the first,
            // however often image() was called for it.
            while (recent_.size() > imagesKept) {
                // The views keep what they show; a dropped image loads again on request.
                const QUrl oldest = recent_.takeFirst();
                images_.remove(oldest);
                status_.remove(oldest);
            }
        }
        Q_EMIT finished(url);
    });
}

CoverImageLoader::Status CoverImageLoader::status(const QUrl& url) const {
    return status_.value(url, Status::absent);
}

QImage CoverImageLoader::image(const QUrl& url) const {
    return images_.value(url);
}

QRectF CoverImageLoader::coverSourceRect(const QSize& image, const QSizeF& target) {
    if (image.isEmpty() || target.isEmpty()) {
        return {};
    }
    // The larger ratio fills both sides. A 400 x 200 image for a 100 x 100 target gives max(0.25,
    // 0.5) = 0.5, so a 200 x 200 part is shown, starting at (100, 0).
    const double scale = std::max(target.width() / image.width(), target.height() / image.height());
    const QSizeF shown(target.width() / scale, target.height() / scale);
    return QRectF(
        QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2), shown);
}
