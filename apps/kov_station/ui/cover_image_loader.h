#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QUrl>

class QNetworkAccessManager;

/// Loads cover images for the screens: one HTTP client from the process-wide factory, a disk
/// cache under the user's cache folder, and at most `imagesKept` decoded images in memory, the
/// oldest loaded dropped first (its status goes back to absent, without a signal). A view
/// therefore keeps its own copy of what it shows, taken when the image is there; a later
/// request() loads a dropped image again, usually from the disk cache. A URL that failed is not
/// tried again during the run; the screens then show their fallback.
class CoverImageLoader final : public QObject {
    Q_OBJECT
public:
    enum class Status { absent, loading, loaded, failed };
    static constexpr qsizetype imagesKept = 64;

    /// `cacheDirectory` empty: QStandardPaths::CacheLocation + "/covers".
    explicit CoverImageLoader(QObject* parent = nullptr, QString cacheDirectory = {});
    ~CoverImageLoader() override;

    /// Starts loading `url` unless it is loaded, loading or failed already.
    void request(const QUrl& url);
    Status status(const QUrl& url) const;
    /// The decoded image; null unless status(url) is loaded.
    QImage image(const QUrl& url) const;
    /// Decoded images held now; never more than imagesKept.
    qsizetype imageCount() const { return images_.size(); }

    /// The one fit used for every cover of the screens: the image scaled to cover `target`
    /// entirely, centred, the overflow cut off.
    static QRectF coverSourceRect(const QSize& image, const QSizeF& target);

Q_SIGNALS:
    /// `url` has loaded or failed. A loaded image may be dropped once later ones load.
    void finished(const QUrl& url);

private:
    // Implementation details are free to change.
    QNetworkAccessManager* client_ = nullptr;
    QHash<QUrl, Status> status_;
    QHash<QUrl, QImage> images_;
    QList<QUrl> recent_;
};
