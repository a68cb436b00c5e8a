#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <memory>

#include "history/now_playing_history_entry.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "png_bytes.h"
#include "recording_link_opener.h"
#include "test_http_server.h"
#include "ui/app_theme.h"
#include "ui/cover_image_loader.h"
#include "ui/history_list.h"
#include "ui/history_list_model.h"
#include "ui/history_row_delegate.h"
#include "ui/history_tile.h"
#include "ui/now_playing_cover_view.h"
#include "ui/vinyl_record.h"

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
    RecordingLinkOpener links;
};

/// A window giving its children the English texts, as the application root does.
class TextsWindow final : public QWidget, public LocalizationScope {
public:
    const AppLocalizations* localizations() const override { return texts_.get(); }

private:
    std::unique_ptr<AppLocalizations> texts_ = lookupAppLocalizations(QLocale(QLocale::English));
};

// Far more covers than the loader keeps; each its own colour.
constexpr int manyCovers = 150;
// The row whose cover fails, near the top so that it is in view.
constexpr int failedRow = 2;

QColor coverColor(int index) {
    return {40 + index, 200 - index, 60 + (index % 4) * 40};
}

bool sameColor(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

bool containsColor(const QImage& image, const QColor& wanted, int tolerance) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (sameColor(image.pixelColor(x, y), wanted, tolerance)) {
                return true;
            }
        }
    }
    return false;
}

QUrl coverUrlOf(const TestHttpServer& server, int index) {
    return index == failedRow ? server.url(QStringLiteral("/missing.png"))
                              : server.url(QStringLiteral("/cover-%1.png").arg(index));
}

/// Play `index` of the history, by "Band <index>".
NowPlayingHistoryEntry entryOf(int index, const QUrl& cover) {
    const QDateTime at(QDate(2026, 1, 1), QTime(10, 15), QTimeZone::utc());
    const QString artist = QStringLiteral("Band %1").arg(index);
    const QString title = QStringLiteral("Track %1").arg(index);
    return NowPlayingHistoryEntry(index + 1, artist + QChar(0) + title,
                                  NowPlaying(title, artist, QStringLiteral("10:15"), {}), cover,
                                  QStringLiteral("10:15"), QStringLiteral("2026-01-01"), false,
                                  at.toMSecsSinceEpoch());
}

QList<NowPlayingHistoryEntry> historyOf(const TestHttpServer& server) {
    QList<NowPlayingHistoryEntry> entries;
    for (int i = 0; i < manyCovers; ++i) {
        entries.append(entryOf(i, coverUrlOf(server, i)));
    }
    return entries;
}

/// Every built row whose artwork lies inside `shown` has its own cover's colour at the artwork's
/// centre, or the logo for the row whose cover failed; returns how many rows were checked. The
/// first `newRows` rows are newer plays, not checked.
int checkRows(const HistoryList& list, QWidget& shown, QString& fault, int newRows = 0) {
    const QImage shot = shown.grab().toImage();
    int checked = 0;
    for (qsizetype row = newRows; row < list.rowCount(); ++row) {
        if (!list.hasBeenInView(row)) {
            continue;
        }
        const qsizetype i = row - newRows;
        // The artwork's square, as the row places it.
        const QRect rect = list.rowRect(row);
        const int side = static_cast<int>(std::ceil(HistoryTile::artworkSide(rect.width())));
        const QRect area(list.rowsWidget()->mapTo(
                             &shown, rect.topLeft() + HistoryTile::artworkPosition(rect.size())),
                         QSize(side, side));
        if (!shot.rect().contains(area)) {
            continue;
        }
        ++checked;
        const QColor centre = shot.pixelColor(area.center());
        if (i == failedRow) {
            // The station logo's yellow, as on a row without a cover.
            if (list.showsCover(row) ||
                !containsColor(shot.copy(area), QColor(0xFF, 0xEA, 0x00), 24)) {
                fault = QStringLiteral("row %1 lost its fallback").arg(row);
                return checked;
            }
        } else if (!sameColor(centre, coverColor(static_cast<int>(i)))) {
            fault = QStringLiteral("row %1 shows %2 instead of %3")
                        .arg(row)
                        .arg(centre.name(), coverColor(static_cast<int>(i)).name());
            return checked;
        }
    }
    return checked;
}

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

    // The loader keeps few images; a view keeps what it shows, whatever the loader drops.
    void shownCoversOutlastTheLoadersBound_data() {
        QTest::addColumn<bool>("embedded");
        QTest::newRow("compact list: every row built at once") << true;
        QTest::newRow("wide list: rows built as they scroll into view") << false;
    }
    void shownCoversOutlastTheLoadersBound() {
        QFETCH(bool, embedded);
        Fixture f;
        QVERIFY(f.listening);
        for (int i = 0; i < manyCovers; ++i) {
            f.server.setRoute(QStringLiteral("/cover-%1.png").arg(i).toUtf8(),
                              TestHttpServer::Route::fixed(pngOf({60, 60}, coverColor(i)))
                                  .withHeader("Content-Type", "image/png"));
        }
        const QColor nowColor(0x20, 0x60, 0xE0);
        f.server.setRoute("/now.png", TestHttpServer::Route::fixed(pngOf({200, 200}, nowColor))
                                          .withHeader("Content-Type", "image/png"));

        TextsWindow window;
        window.resize(900, 700);
        window.show();
        // The now-playing cover, loaded before all the others: the first the loader drops.
        auto* cover = new NowPlayingCoverView(f.loader, &window);
        cover->setGeometry(400, 0, 300, 300);
        auto* record = new VinylRecord(f.loader, &window);
        record->setGeometry(400, 300, 400, 400);
        cover->show();
        record->show();
        const QUrl nowUrl = f.server.url(QStringLiteral("/now.png"));
        cover->setCoverUrl(nowUrl);
        record->setCoverUrl(nowUrl);
        QTRY_COMPARE_WITH_TIMEOUT(f.loader.status(nowUrl), Status::loaded, 10'000);
        const QImage recordWithCover = record->grab().toImage();
        QVERIFY(containsColor(recordWithCover, nowColor, 24));

        HistoryList* list = nullptr;
        QWidget* body = nullptr;   // what is laid out
        QWidget* shown = nullptr;  // what is on screen of the list
        if (embedded) {
            // As in the compact player: the page scrolls, the list is as tall as its rows.
            auto* page = new QScrollArea(&window);
            body = page;
            page->setWidgetResizable(true);
            list = new HistoryList(f.loader, f.links, true);
            page->setWidget(list);
            page->setGeometry(0, 0, 360, 600);
            page->show();
            shown = list;
        } else {
            list = new HistoryList(f.loader, f.links, false, &window);
            body = list;
            list->setGeometry(0, 0, 360, 600);
            list->show();
            shown = list->scrollArea()->viewport();
        }
        list->setState(historyOf(f.server), QString(), *window.localizations(), std::nullopt);
        const auto builtRowsLoaded = [list] {
            for (qsizetype i = 0; i < list->rowCount(); ++i) {
                if (list->hasBeenInView(i) && i != failedRow && !list->showsCover(i)) {
                    return false;
                }
            }
            return true;
        };
        if (embedded) {
            QTRY_VERIFY_WITH_TIMEOUT(builtRowsLoaded(), 30'000);
            QCOMPARE(list->rowsBeenInView(), manyCovers);
        } else {
            // Through the whole list and back to the top, whose covers were dropped first.
            QScrollBar* bar = list->scrollArea()->verticalScrollBar();
            for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
                bar->setValue(value);
                QTRY_VERIFY_WITH_TIMEOUT(builtRowsLoaded(), 10'000);
            }
            bar->setValue(bar->maximum());
            QTRY_VERIFY_WITH_TIMEOUT(builtRowsLoaded(), 10'000);
            QCOMPARE(list->rowsBeenInView(), manyCovers);
            bar->setValue(0);
        }
        QCoreApplication::processEvents();

        // The loader did drop the first covers: the scenario is real, and memory bounded.
        QVERIFY(f.loader.imageCount() <= CoverImageLoader::imagesKept);
        QCOMPARE(f.loader.status(nowUrl), Status::absent);
        QCOMPARE(f.loader.status(coverUrlOf(f.server, 0)), Status::absent);
        QCOMPARE(f.loader.status(coverUrlOf(f.server, failedRow)), Status::failed);

        QString fault;
        int checked = checkRows(*list, *shown, fault);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY(embedded ? checked == manyCovers : checked >= 5);
        const QImage flat = cover->grab().toImage();
        QVERIFY(sameColor(flat.pixelColor(flat.rect().center()), nowColor));
        QCOMPARE(record->grab().toImage(), recordWithCover);

        // A new play shifts every row by one; the rows with dropped images keep their covers.
        QList<NowPlayingHistoryEntry> shifted = historyOf(f.server);
        shifted.prepend(entryOf(manyCovers, nowUrl));
        list->setState(shifted, QString(), *window.localizations(), std::nullopt);
        checked = checkRows(*list, *shown, fault, 1);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // Checked before any event: the page gives the list its new height only later, so the
        // last row is not in it yet.
        QVERIFY(embedded ? checked == manyCovers - 1 : checked >= 5);
        QCOMPARE(list->model()->index(1).data(HistoryListModel::ArtistRole).toString(),
                 QStringLiteral("Band 0"));

        // Narrower rows need every cover at a new size, the dropped ones loaded again; the old
        // rendering stands in meanwhile.
        QSignalSpy finished(&f.loader, &CoverImageLoader::finished);
        body->resize(200, 600);
        QCoreApplication::processEvents();
        QVERIFY(HistoryTile::artworkSide(list->rowRect(0).width()) < HistoryTile::artworkSide(360));
        checked = checkRows(*list, *shown, fault, 1);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY(checked >= 5);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (int i = 0; i < manyCovers; ++i) {
                    if (f.loader.status(coverUrlOf(f.server, i)) == Status::loading) {
                        return false;
                    }
                }
                return true;
            }(),
            30'000);
        QCoreApplication::processEvents();
        QVERIFY(std::any_of(finished.cbegin(), finished.cend(), [&](const QList<QVariant>& args) {
            return args.at(0).toUrl() == coverUrlOf(f.server, 0);
        }));
        checked = checkRows(*list, *shown, fault, 1);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY(checked >= 5);
        QVERIFY(f.loader.imageCount() <= CoverImageLoader::imagesKept);
    }

    // A row drawn at another pixel ratio (a window moved to another screen) gets its cover
    // rendered again for that ratio.
    void rowCoverFollowsThePixelRatio() {
        Fixture f;
        QVERIFY(f.listening);
        TextsWindow window;
        auto* list = new HistoryList(f.loader, f.links, true, &window);
        list->resize(300, 200);
        const QUrl url = f.server.url(QStringLiteral("/cover.png"));
        list->setState({entryOf(0, url)}, QString(), *window.localizations(), std::nullopt);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(list->showsCover(0), 10'000);
        const QRect row = list->rowRect(0);
        const double side = HistoryTile::artworkSide(row.width());
        const auto pixelsAt = [side](double ratio) {
            const int pixels = static_cast<int>(std::ceil(side * ratio));
            return QSize(pixels, pixels);
        };
        QCOMPARE(list->delegate()->cover(url).size(), pixelsAt(list->devicePixelRatioF()));

        // Drawn on a sharper screen only (the window shown would draw it at its own ratio).
        window.hide();
        QPixmap sharp(row.size() * 2);
        sharp.setDevicePixelRatio(2);
        QPainter painter(&sharp);
        QStyleOptionViewItem option;
        option.rect = QRect(QPoint(0, 0), row.size());
        option.font = list->font();
        list->delegate()->paint(&painter, option, list->model()->index(0));
        painter.end();
        QTRY_COMPARE(list->delegate()->cover(url).size(), pixelsAt(2));
    }

    void flatCoverFallsBackOnlyForAFailedCover_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("logo");
        QTest::newRow("loaded: the cover") << "/cover.png" << false;
        QTest::newRow("failed: the station logo") << "/missing.png" << true;
    }
    void flatCoverFallsBackOnlyForAFailedCover() {
        QFETCH(QString, path);
        QFETCH(bool, logo);
        AppTheme::loadAssets();
        Fixture f;
        QVERIFY(f.listening);
        const QColor yellow(0xFF, 0xEA, 0x00);
        NowPlayingCoverView view(f.loader);
        view.resize(200, 200);
        const QUrl url = f.server.url(path);
        view.setCoverUrl(url);
        // Nothing while loading: neither the logo nor a cover yet.
        QVERIFY(!containsColor(view.grab().toImage(), yellow, 24));
        QTRY_VERIFY_WITH_TIMEOUT(f.loader.status(url) != Status::loading, 10'000);
        const QImage shot = view.grab().toImage();
        QCOMPARE(containsColor(shot, yellow, 24), logo);
        QCOMPARE(sameColor(shot.pixelColor(shot.rect().center()), Qt::red), !logo);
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
