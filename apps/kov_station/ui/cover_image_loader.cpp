#include "ui/cover_image_loader.h"

// Placeholder until the loader is built: every request fails, so the screens show fallbacks.
CoverImageLoader::CoverImageLoader(QObject* parent, QString) : QObject(parent) {}
CoverImageLoader::~CoverImageLoader() = default;

void CoverImageLoader::request(const QUrl& url) {
    if (!status_.contains(url)) {
        status_.insert(url, Status::failed);
        Q_EMIT finished(url);
    }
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
    const double scale = std::max(target.width() / image.width(), target.height() / image.height());
    const QSizeF shown(target.width() / scale, target.height() / scale);
    return QRectF(QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2),
                  shown);
}
