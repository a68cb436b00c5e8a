// CPU of the process while the record spins over a loaded cover in the program's shown
// 1100×720 window, and while playback is paused with the window hidden. Each figure is printed
// beside its target; the exit code is 1 when one is missed or the set-up failed (no cover on
// the record, no spin). Run under Xvfb:
//
//     scripts/headless-env.sh build/<dir>/bench/ui_spin_bench [seconds]

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "app/kov_station_app.h"
#include "async/start_detached.h"
#include "fake_audio_player.h"
#include "loopback_config.h"
#include "player/player_model.h"
#include "png_bytes.h"
#include "test_http_server.h"
#include "ui/app_theme.h"
#include "ui/cover_image_loader.h"
#include "ui/now_playing_panel.h"
#include "ui/vinyl_record.h"

namespace {

constexpr double spinningTargetPercent = 10;
constexpr double pausedTargetPercent = 0.5;

const QString coverRelease = QStringLiteral("5a1e-c0de");

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Percent of one core the process used while the event loop ran for `seconds`.
double measure(int seconds) {
    QElapsedTimer wall;
    const double before = cpuSeconds();
    wall.start();
    // A real event loop: QTest::qWait polls every 10 ms and would be measured too.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return 100 * (cpuSeconds() - before) / (wall.nsecsElapsed() / 1e9);
}

bool isCoverGreen(QRgb pixel) {
    return qGreen(pixel) > qRed(pixel) + 50 && qGreen(pixel) > qBlue(pixel) + 50;
}

/// A 500×500 cover of greens with a few bands, as the cover archive would send it.
QByteArray coverPng() {
    QImage image(500, 500, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 500, 500);
    gradient.setColorAt(0, QColor(20, 150, 40));
    gradient.setColorAt(1, QColor(60, 230, 90));
    painter.fillRect(image.rect(), gradient);
    for (int band = 0; band < 500; band += 50) {
        painter.fillRect(QRect(0, band, 500, 12), QColor(10, 120, 30));
    }
    painter.end();
    return pngBytes(image);
}

/// The station's now-playing record, the music database and the cover archive on one loopback
/// port: one track on air whose release has a cover.
class CoverServer {
public:
    CoverServer() {
        const auto json = [](const QByteArray& body) {
            return TestHttpServer::Route::fixed(body).withHeader("Content-Type",
                                                                 "application/json");
        };
        server_.setRoute(
            "/player/getRds",
            json(QJsonDocument(QJsonObject{{QStringLiteral("title"), QStringLiteral("Łąka")},
                                           {QStringLiteral("author"), QStringLiteral("Kapela")}})
                     .toJson(QJsonDocument::Compact)));
        server_.setRoute("/covers.php", json("[]"));
        server_.setRoute("/ws/2/release",
                         json(QStringLiteral(R"({"releases":[{"id":"%1","title":"Łąka"}]})")
                                  .arg(coverRelease)
                                  .toUtf8()));
        server_.setRoute(
            "/release/" + coverRelease.toUtf8() + "/front-500",
            TestHttpServer::Route::fixed(coverPng()).withHeader("Content-Type", "image/png"));
    }

    bool listen() { return server_.listen(); }
    QUrl url() const { return server_.url(QString()); }

private:
    TestHttpServer server_;
};

/// The share of points on a ring of the record's face, read from the screen, that show the
/// cover's green. The ring lies between the label and the rim, where the cover shows through
/// the grooves.
double coverShareOnScreen(QWidget& window, VinylRecord& record) {
    const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
    const double ratio = shot.width() / double(window.width());
    const QPointF centre = QPointF(record.mapTo(&window, QPoint(0, 0))) +
                           QPointF(record.width() / 2.0, record.height() / 2.0);
    const double radius = VinylRecord::diameterFor(record.size()) / 2;
    int points = 0, green = 0;
    for (double r : {0.5 * radius, 0.65 * radius, 0.8 * radius}) {
        for (int step = 0; step < 72; ++step) {
            const double a = step * 2 * std::numbers::pi / 72;
            const QPoint at =
                ((centre + QPointF(r * std::cos(a), r * std::sin(a))) * ratio).toPoint();
            if (!shot.rect().contains(at)) {
                continue;
            }
            ++points;
            green += isCoverGreen(shot.pixel(at)) ? 1 : 0;
        }
    }
    return points == 0 ? 0 : double(green) / points;
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly)
               ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
               : QStringLiteral("unknown");
}

int fail(const char* what) {
    std::fprintf(stderr, "ui_spin_bench: %s\n", what);
    std::printf("no figures: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The cover cache goes where nothing of the user's is.
    QTemporaryDir scratch;
    qputenv("XDG_CACHE_HOME", scratch.filePath(QStringLiteral("cache")).toLocal8Bit());
    // The model's lines are not what is measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication application(argc, argv);
    AppTheme::apply(application);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList args = QCoreApplication::arguments();
    const int seconds = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 20;

    CoverServer server;
    if (!server.listen()) {
        return fail("the loopback cover server did not listen");
    }
    const QString ini = scratch.filePath(QStringLiteral("preferences.ini"));
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("languageMode"), QStringLiteral("en"));
        settings.setValue(QStringLiteral("showVinyl"), true);
    }
    FakeAudioPlayer* player = nullptr;
    PlayerModel::Parts parts;
    parts.config = metadataServicesAt(server.url());
    parts.createPlayer = [&player]() -> std::unique_ptr<AudioPlayer> {
        auto fake = std::make_unique<FakeAudioPlayer>();
        player = fake.get();
        return fake;
    };
    parts.openPreferences = [ini] { return std::make_unique<Preferences>(ini); };
    parts.historyDirectory = [dir = scratch.filePath(QStringLiteral("history"))] { return dir; };
    parts.buildVersion = QStringLiteral("1.0.0+1");

    std::printf(
        "ui_spin_bench: CPU (user + system, all threads) of this process, which runs the\n"
        "program's window (KovStationApp, 1100x720, wide layout) on %s under Xvfb with the\n"
        "audio player faked (no decoding is measured) and the now-playing, music database and\n"
        "cover services on a loopback server in the process (a 500x500 PNG cover, fresh cover\n"
        "cache). Two windows of %d s on the wall clock: the record spinning over the loaded\n"
        "cover with the window shown, then paused with the window hidden.\n"
        "Machine: %ld cores, load average %s (other work on the machine makes CPU noisy).\n\n",
        qPrintable(QGuiApplication::platformName()), seconds, sysconf(_SC_NPROCESSORS_ONLN),
        qPrintable(loadAverage()));

    KovStationApp app(std::move(parts));
    if (!QTest::qWaitFor([&] { return app.model().isInitialized(); }, 10'000)) {
        return fail("the model did not start");
    }
    // The program's own window: title bar, the record in the wide layout, the history beside it.
    app.resize(1100, 720);
    app.show();
    if (!QTest::qWaitForWindowExposed(&app)) {
        return fail("the window was not shown");
    }
    auto* panel = app.findChild<NowPlayingPanel*>();
    auto* images = app.findChild<CoverImageLoader*>();
    if (panel == nullptr || images == nullptr) {
        return fail("no now-playing panel or cover loader in the window");
    }

    startDetached(app.model().play());
    QTest::qWait(50);
    player->emitState(PlayerState{true, ProcessingState::ready});
    // The cover is on the record: the track's cover found, handed to the record, decoded and
    // drawn into the window as the screen shows it.
    double coverShare = 0;
    const bool coverShown = QTest::qWaitFor(
        [&] {
            VinylRecord* record = panel->vinylRecord();
            const std::optional<QUrl> url = app.model().coverArtUrl();
            if (record == nullptr || !url || panel->shownCoverUrl() != url ||
                record->coverUrl() != url ||
                images->status(*url) != CoverImageLoader::Status::loaded) {
                return false;
            }
            coverShare = coverShareOnScreen(app, *record);
            return coverShare >= 0.5;
        },
        20'000);
    if (!coverShown) {
        std::printf("cover URL %s, share of the record's face showing it %.0f %%\n",
                    qPrintable(app.model().coverArtUrl().value_or(QUrl()).toString()),
                    100 * coverShare);
        return fail("the record never showed the cover");
    }
    if (!panel->vinylRecord()->isAnimating()) {
        return fail("the record is not spinning");
    }
    std::printf("cover %s on the record (%.0f %% of the face's sample points show it)\n",
                qPrintable(app.model().coverArtUrl()->toString()), 100 * coverShare);
    const double spinning = measure(seconds);
    VinylRecord* record = panel->vinylRecord();
    if (record == nullptr || !record->isAnimating() ||
        record->coverUrl() != app.model().coverArtUrl()) {
        return fail("the record stopped or lost its cover while measured");
    }

    startDetached(app.model().pause());
    app.hide();
    QTest::qWait(500);
    if (app.isVisible() || record->isAnimating() ||
        app.model().status() == PlaybackStatus::playing) {
        return fail("pausing and hiding did not stop the record");
    }
    const double paused = measure(seconds);

    const auto row = [](const char* what, double percent, double target) {
        const bool met = percent <= target;
        std::printf("%-44s %6.2f %%   target <= %4.1f %%   %s\n", what, percent, target,
                    met ? "met" : "MISSED");
        return met;
    };
    std::printf("\n");
    const bool spinningMet =
        row("record spinning over the cover, shown", spinning, spinningTargetPercent);
    const bool pausedMet = row("paused, window hidden", paused, pausedTargetPercent);
    app.model().dispose();
    return spinningMet && pausedMet ? 0 : 1;
}
