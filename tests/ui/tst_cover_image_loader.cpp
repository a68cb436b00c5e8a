#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "png_bytes.h"
#include "test_http_server.h"
#include "ui/cover_image_loader.h"

using Status = CoverImageLoader::Status;
Q_DECLARE_METATYPE(CoverImageLoader::Status)

namespace {

QByteArray pngOf(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return pngBytes(image);
}

/// A loader with its own disk cache folder and a loopback server serving a small cover, a huge
/// cover, a redirect to the small one, and bytes that are no image; other paths are 404.
class Fixture {
public:
    Fixture() : loader(nullptr, dir.filePath(QStringLiteral("covers"))) {
        listening = server.listen();
        server.setRoute("/cover.png", TestHttpServer::Route::fixed(pngOf({40, 30}, Qt::red))
                                          .withHeader("Content-Type", "image/png"));
        server.setRoute("/huge.png", TestHttpServer::Route::fixed(pngOf({3000, 1500}, Qt::blue))
                                         .withHeader("Content-Type", "image/png"));
        server.setRoute("/garbage.jpg", TestHttpServer::Route::fixed("this is not an image")
                                            .withHeader("Content-Type", "image/jpeg"));
        TestHttpServer::Route moved = TestHttpServer::Route::fixed({});
        moved.status = 302;
        moved.reason = "Found";
        moved.headers = {{"Location", "/cover.png"}};
        server.setRoute("/moved.png", moved);
    }

    int requestsFor(const QByteArray& path) const {
        int count = 0;
        for (const TestHttpServer::Request& request : server.requests()) {
            count += request.path == path ? 1 : 0;
        }
        return count;
    }

    QTemporaryDir dir;
    TestHttpServer server;
    bool listening = false;
    CoverImageLoader loader;
};

}  // namespace

class TstCoverImageLoader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outcomes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QSize>("imageSize");
        QTest::newRow("png") << "/cover.png" << Status::loaded << QSize(40, 30);
        QTest::newRow("huge png decoded at 1024 on the long side")
            << "/huge.png" << Status::loaded << QSize(1024, 512);
        QTest::newRow("redirect followed") << "/moved.png" << Status::loaded << QSize(40, 30);
        QTest::newRow("404") << "/missing.png" << Status::failed << QSize(0, 0);
        QTest::newRow("bytes that are no image") << "/garbage.jpg" << Status::failed << QSize(0, 0);
    }
    void outcomes() {
        QFETCH(QString, path);
        QFETCH(Status, status);
        QFETCH(QSize, imageSize);
        Fixture f;
        QVERIFY(f.listening);
        const QUrl url = f.server.url(path);
        QSignalSpy finished(&f.loader, &CoverImageLoader::finished);
        QCOMPARE(f.loader.status(url), Status::absent);
        f.loader.request(url);
        QCOMPARE(f.loader.status(url), Status::loading);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10'000);
        QCOMPARE(finished.at(0).at(0).toUrl(), url);
        QCOMPARE(f.loader.status(url), status);
        QCOMPARE(f.loader.image(url).size(), imageSize);

        // Neither a loaded nor a failed URL is fetched or reported again.
        const qsizetype requests = f.server.requests().size();
        f.loader.request(url);
        f.loader.request(url);
        // Nothing is due: a while without a request or a report shows it.
        QTest::qWait(200);
        QCOMPARE(f.server.requests().size(), requests);
        QCOMPARE(finished.size(), 1);
    }

    void requestWhileLoadingIsOneFetch() {
        Fixture f;
        QVERIFY(f.listening);
        const QUrl url = f.server.url(QStringLiteral("/cover.png"));
        QSignalSpy finished(&f.loader, &CoverImageLoader::finished);
        f.loader.request(url);
        f.loader.request(url);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10'000);
        // No second report is due: a while without one shows it.
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(f.requestsFor("/cover.png"), 1);
    }

    void nonWebUrlsFailAtOnce_data() {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd"));
        QTest::newRow("data") << QUrl(QStringLiteral("data:image/png;base64,AAAA"));
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://127.0.0.1/cover.png"));
        QTest::newRow("empty") << QUrl();
    }
    void nonWebUrlsFailAtOnce() {
        QFETCH(QUrl, url);
        CoverImageLoader loader(nullptr, QDir::tempPath() + QStringLiteral("/kov-unused-covers"));
        QSignalSpy finished(&loader, &CoverImageLoader::finished);
        loader.request(url);
        QCOMPARE(loader.status(url), Status::failed);
        QCOMPARE(finished.size(), 1);
        QVERIFY(loader.image(url).isNull());
    }

    void coverSourceRect_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSizeF>("target");
        QTest::addColumn<QRectF>("source");
        QTest::newRow("square into square")
            << QSize(500, 500) << QSizeF(100, 100) << QRectF(0, 0, 500, 500);
        QTest::newRow("wide: sides cut")
            << QSize(400, 200) << QSizeF(100, 100) << QRectF(100, 0, 200, 200);
        QTest::newRow("tall: top and bottom cut")
            << QSize(200, 400) << QSizeF(100, 100) << QRectF(0, 100, 200, 200);
        QTest::newRow("square into wide target")
            << QSize(300, 300) << QSizeF(200, 100) << QRectF(0, 75, 300, 150);
        QTest::newRow("small image grows")
            << QSize(10, 20) << QSizeF(100, 100) << QRectF(0, 5, 10, 10);
        QTest::newRow("empty image") << QSize(0, 0) << QSizeF(100, 100) << QRectF();
        QTest::newRow("empty target") << QSize(10, 10) << QSizeF(0, 100) << QRectF();
    }
    void coverSourceRect() {
        QFETCH(QSize, image);
        QFETCH(QSizeF, target);
        QFETCH(QRectF, source);
        QCOMPARE(CoverImageLoader::coverSourceRect(image, target), source);
    }
};

QTEST_MAIN(TstCoverImageLoader)
#include "tst_cover_image_loader.moc"
