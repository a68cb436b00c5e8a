// The real program against the loopback station, driven as a listener would: clicks through
// xdotool, media keys and volume through MPRIS, sound read back from the null sink.
// Screenshots of every step land in the build folder's e2e-screens.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>

#include "ci_skip.h"
#include "fault_run.h"
#include "kov_station_process.h"
#include "sink_recorder.h"
#include "station_sim_process.h"
#include "x11_session.h"

namespace {

const QString readyLine = QStringLiteral("[player] state playing=true processing=ready");

// Title bar and panel spots in window coordinates (the window is 1100 px wide).
constexpr QPoint transportButton{90, 29};
constexpr QPoint rewindDial{699, 29};
constexpr QPoint qualityButton{808, 29};
constexpr QPoint settingsButton{870, 29};
constexpr QPoint offButton{1056, 29};
// The off key keeps this distance from the right edge at any width.
constexpr int offButtonFromRight = 1100 - offButton.x();
constexpr QPoint searchField{891, 94};
// Just left of the rewind dial while the sound is behind live; its right part.
constexpr QPoint behindLiveButton{650, 29};
// Right-aligned under the like key; its right part, whatever the text's length.
constexpr QPoint fromTheStartButton{650, 679};
constexpr QPoint languageBox{237, 168};
const QRect settingsHeading{24, 80, 200, 34};
const QRect qualityLabel{783, 13, 50, 32};
// The history list: the first tile's top edge and the pitch from one tile to the next.
constexpr int firstTileTop = 157;
constexpr int tilePitch = 94;

QString screenPath(const QString& name) {
    return QDir(QStringLiteral(SCREENS_DIR)).filePath(name);
}

QByteArray playerStatus() {
    return runProgram(
               QStringLiteral("playerctl"),
               {QStringLiteral("-p"), QStringLiteral("kovstation"), QStringLiteral("status")})
        .trimmed();
}

bool isYellow(QRgb pixel) {
    return qRed(pixel) > 180 && qGreen(pixel) > 160 && qBlue(pixel) < 90;
}

// Whether a history tile is drawn at row `row`: its outline is lighter than the panel.
bool tileAt(const QImage& shot, int row) {
    const int y = firstTileTop + row * tilePitch + 40;
    return qGray(shot.pixel(712, y)) > qGray(shot.pixel(706, y)) + 8;
}

bool windowManagerRunning() {
    return runProgram(QStringLiteral("xprop"),
                      {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
        .contains("window id");
}

// Sizes within a few pixels: the window manager's resize follows the pointer's last motion.
bool near(QSize size, QSize wanted) {
    return qAbs(size.width() - wanted.width()) <= 3 && qAbs(size.height() - wanted.height()) <= 3;
}

}  // namespace

class TestWholeProgram : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void playSoundsTheStationAndShowsPauseBars();
    void rewindDialMovesTheSoundBackAndReturnsToLive();
    void nowPlayingFollowsTheSoundBehindLive();
    void pauseThatKeepsTheMinuteResumesAtThePausedSecond();
    void failoverResumesFromTheNextEndpoint();
    void soundThatStopsComingFailsOver_data();
    void soundThatStopsComingFailsOver();
    void trackChangeAddsOneHistoryRowThatSurvivesRestart();
    void settingsSurviveRestart();
    void edgesResizeTheWindowUnderAWindowManager();

private:
    void startStation(const QStringList& arguments);
    void launch();
    void quitByClick();
    /// Presses play and waits for the sound; the recording time of the press.
    qint64 play();
    /// What was heard from `fromMs` on, once two of the station's tones came in order (or
    /// 20 s passed).
    QList<ToneSequence::Segment> heardInOrderFrom(qint64 fromMs);
    QImage shot(const QString& name);
    /// Screenshots until one `shows` what is expected and `steady` (when given) looks the same
    /// in two shots in a row; that one, saved as `name`. The caller checks `shows` again.
    QImage shotShowing(const QString& name, const std::function<bool(const QImage&)>& shows,
                       const QRect& steady = {});
    StationInstant stationNow();

    SinkRecorder recorder_;
    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<StationSimProcess> sim_;
    std::unique_ptr<KovStationProcess> app_;
    X11Session window_;
    qsizetype launchLogFrom_ = 0;
};

void TestWholeProgram::initTestCase() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        KOV_SKIP_OUTSIDE_CI(
            "needs an X display, a session bus and a sound server: "
            "run under scripts/headless-env.sh");
    }
    for (const char* tool : {"xdotool", "playerctl", "parec", "sqlite3", "import", "dbus-send"}) {
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    }
    QVERIFY(QDir().mkpath(QStringLiteral(SCREENS_DIR)));
    QVERIFY(recorder_.start());
}

void TestWholeProgram::init() {
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
}

void TestWholeProgram::cleanup() {
    if (app_) {
        // The program's log beside the screenshots, for a look after a failure.
        QFile::remove(screenPath(QString::fromLatin1(QTest::currentTestFunction()) + ".log"));
        QFile::copy(app_->logPath(),
                    screenPath(QString::fromLatin1(QTest::currentTestFunction()) + ".log"));
    }
    app_.reset();
    sim_.reset();
    home_.reset();
}

void TestWholeProgram::startStation(const QStringList& arguments) {
    sim_ = std::make_unique<StationSimProcess>(QStringLiteral(STATION_SIM_PATH));
    QString error;
    QVERIFY2(sim_->start(QStringLiteral(STATION_SIM_CACHE), home_->filePath("station.ini"),
                         arguments, &error),
             qPrintable(error));
}

void TestWholeProgram::launch() {
    app_ = std::make_unique<KovStationProcess>(QStringLiteral(KOV_STATION_PATH), home_->path(),
                                               home_->filePath("station.ini"));
    launchLogFrom_ = app_->log().size();  // the log is appended to across restarts
    QVERIFY2(app_->startAndShow(window_, QStringLiteral("KOV Station"), 20'000), "no window");
    QCOMPARE(window_.geometry().size(), QSize(1100, 720));
    // The history and now-playing parts fill in on the first refresh.
    QVERIFY(app_->waitForLog(QStringLiteral("[metadata] refresh done"), 20'000, launchLogFrom_) >=
            0);
}

void TestWholeProgram::quitByClick() {
    QVERIFY(window_.click(offButton));
    QVERIFY(waitUntil([this] { return !app_->running(); }, 20'000));
    QCOMPARE(app_->quit(), 0);
}

qint64 TestWholeProgram::play() {
    const qint64 pressedAt = recorder_.nowMs();
    const qsizetype from = app_->log().size();
    window_.click(transportButton);
    if (app_->waitForLog(readyLine, 20'000, from) < 0) {
        return -1;
    }
    return pressedAt;
}

QList<ToneSequence::Segment> TestWholeProgram::heardInOrderFrom(qint64 fromMs) {
    QList<ToneSequence::Segment> heard;
    waitUntil(
        [&] {
            heard = recorder_.segments(fromMs, recorder_.nowMs());
            return longestAscendingRun(heard) >= 2;
        },
        20'000);
    return heard;
}

QImage TestWholeProgram::shot(const QString& name) {
    // A picture for people to look at, nothing is checked on it: a fade or a cover load
    // settles first.
    QTest::qWait(600);
    return window_.screenshot(screenPath(name + ".png"));
}

QImage TestWholeProgram::shotShowing(const QString& name,
                                     const std::function<bool(const QImage&)>& shows,
                                     const QRect& steady) {
    QImage previous;
    QImage image;
    waitUntil(
        [&] {
            previous = image;
            image = window_.screenshot({});
            return !image.isNull() && shows(image) &&
                   (steady.isNull() ||
                    (!previous.isNull() && previous.copy(steady) == image.copy(steady)));
        },
        15'000);
    image.save(screenPath(name + ".png"));
    return image;
}

StationInstant TestWholeProgram::stationNow() {
    const qint64 before = recorder_.nowMs();
    const qint64 station = sim_->elapsedMs();
    return {(before + recorder_.nowMs()) / 2, station};
}

void TestWholeProgram::playSoundsTheStationAndShowsPauseBars() {
    startStation({});
    launch();
    const auto showsPlay = [](const QImage& image) {
        return isYellow(image.pixel(transportButton));  // the play triangle
    };
    QVERIFY(showsPlay(shotShowing(QStringLiteral("play-1-idle"), showsPlay)));

    const qint64 pressedAt = play();
    QVERIFY(pressedAt >= 0);
    QVERIFY(waitUntil([&] { return recorder_.firstSoundAfter(pressedAt).has_value(); }, 10'000));
    // Three whole tones in the station's order.
    QList<ToneSequence::Segment> heard;
    waitUntil(
        [&] {
            heard = recorder_.segments(pressedAt, recorder_.nowMs());
            return longestAscendingRun(heard) >= 3;
        },
        20'000);
    QVERIFY2(longestAscendingRun(heard) >= 3, qPrintable(ToneSequence::describe(heard)));
    const auto lag = lagBehindLiveMs(heard, stationNow());
    QVERIFY2(lag && *lag >= 0 && *lag < 4000, qPrintable(ToneSequence::describe(heard)));

    // Two pause bars either side of a dark gap where the triangle was.
    const auto showsPauseBars = [](const QImage& image) {
        return !isYellow(image.pixel(transportButton)) &&
               isYellow(image.pixel(transportButton + QPoint(-7, 0))) &&
               isYellow(image.pixel(transportButton + QPoint(7, 0)));
    };
    QVERIFY(showsPauseBars(shotShowing(QStringLiteral("play-2-playing"), showsPauseBars)));

    // Pausing drops the stream: the sink goes quiet, once what was on its way has played.
    QVERIFY(window_.click(transportButton));
    QVERIFY(waitUntil([] { return playerStatus() == "Stopped"; }, 10'000));
    QVERIFY(waitUntil(
        [&] { return !recorder_.firstSoundAfter(recorder_.nowMs() - 300).has_value(); }, 10'000));
    const qint64 quietFrom = recorder_.nowMs();
    // And stays quiet: a while without sound shows it.
    QTest::qWait(1500);
    QVERIFY(!recorder_.firstSoundAfter(quietFrom).has_value());
    QVERIFY(showsPlay(shotShowing(QStringLiteral("play-3-paused"), showsPlay)));
    quitByClick();
}

void TestWholeProgram::rewindDialMovesTheSoundBackAndReturnsToLive() {
    startStation({});
    launch();
    const qint64 pressedAt = play();
    QVERIFY(pressedAt >= 0);
    // Forty seconds of listening fill the rewind buffer: the time itself is what is waited for.
    QTest::qWait(40'000);
    const QImage before = shot(QStringLiteral("rewind-1-after-40s"));
    Q_UNUSED(before);

    // Each press: the delay the dial sets, then the sound that far behind live.
    QList<double> delays;
    for (int press = 0; press < 6; ++press) {
        const StationInstant pressed = stationNow();
        const double previous = app_->preference(QStringLiteral("rewindDelaySeconds")).toDouble();
        QVERIFY(window_.click(rewindDial));
        QVERIFY(waitUntil(
            [&] {
                return app_->preference(QStringLiteral("rewindFollowsBuffer")).toString() ==
                           QStringLiteral("true") ||
                       app_->preference(QStringLiteral("rewindDelaySeconds")).toDouble() !=
                           previous;
            },
            5000));
        const bool live =
            app_->preference(QStringLiteral("rewindFollowsBuffer")).toString() == "true";
        const double delay =
            live ? 0.0 : app_->preference(QStringLiteral("rewindDelaySeconds")).toDouble();
        delays << (live ? -1.0 : delay);
        // The last 2.5 s of sound, once they come from the new place.
        const auto inPlace = [&](qint64 lagMs) {
            return live ? lagMs >= 0 && lagMs < 1500 : qAbs(lagMs - qint64(delay * 1000)) <= 1000;
        };
        QList<ToneSequence::Segment> heard;
        std::optional<qint64> lag;
        waitUntil(
            [&] {
                const qint64 now = recorder_.nowMs();
                if (now - pressed.recordingMs < 2500) {
                    return false;
                }
                heard = recorder_.segments(now - 2500, now);
                lag = lagBehindLiveMs(heard, pressed);
                return lag && inPlace(*lag);
            },
            15'000);
        QVERIFY2(lag.has_value(), qPrintable(ToneSequence::describe(heard)));
        qInfo("press %d: delay %.2f s%s, heard %lld ms behind live", press + 1, delay,
              live ? " (live edge)" : "", static_cast<long long>(*lag));
        if (press == 0) {
            shot(QStringLiteral("rewind-2-first-press"));
            // At least 40 s were buffered, so the first press goes back 25 s or more.
            QVERIFY2(delay >= 25 && delay <= 45, qPrintable(QString::number(delay)));
        }
        QVERIFY2(inPlace(*lag), qPrintable(ToneSequence::describe(heard)));
        if (live) {
            break;
        }
    }
    QCOMPARE(delays.last(), -1.0);
    // 15 s towards live per press, then 0, then the live edge.
    for (qsizetype i = 1; i + 1 < delays.size(); ++i) {
        QCOMPARE(delays[i], qMax(0.0, delays[i - 1] - 15));
    }
    QCOMPARE(delays[delays.size() - 2], 0.0);
    shot(QStringLiteral("rewind-3-live"));
    quitByClick();
}

namespace {

// What MPRIS says plays, in the station's own form: "Artist - Title", or the title alone.
QString mprisTrack() {
    const QString shown = QString::fromUtf8(
        runProgram(QStringLiteral("playerctl"),
                   {QStringLiteral("-p"), QStringLiteral("kovstation"), QStringLiteral("metadata"),
                    QStringLiteral("--format"), QStringLiteral("{{xesam:artist}}|{{xesam:title}}")})
            .trimmed());
    const qsizetype bar = shown.indexOf(QLatin1Char('|'));
    if (bar < 0) {
        return {};
    }
    const QString artist = shown.left(bar);
    const QString title = shown.mid(bar + 1);
    return artist.isEmpty() ? title : artist + QStringLiteral(" - ") + title;
}

}  // namespace

// Thirty seconds behind live, MPRIS names the track in the listener's ears, and moves on to
// the next when the tones pass the station's change point.
void TestWholeProgram::nowPlayingFollowsTheSoundBehindLive() {
    constexpr qint64 trackMs = 20'000;
    startStation({QStringLiteral("--track-seconds"), QStringLiteral("20")});
    launch();
    QVERIFY(play() >= 0);
    // The title of each 20-second slot of station time while the buffer fills.
    QHash<qint64, QString> slotTitles;
    QElapsedTimer listening;
    listening.start();
    while (listening.elapsed() < 46'000) {
        const QJsonObject status = sim_->status();
        const qint64 stationMs = qint64(status.value(QStringLiteral("elapsedMs")).toDouble(-1));
        if (stationMs >= 0) {
            slotTitles.insert(stationMs / trackMs,
                              status.value(QStringLiteral("streamTitle")).toString());
        }
        QTest::qWait(400);
    }

    const StationInstant pressed = stationNow();
    QVERIFY(window_.click(rewindDial));
    QVERIFY(waitUntil(
        [&] {
            return app_->preference(QStringLiteral("rewindFollowsBuffer")).toString() ==
                   QStringLiteral("false");
        },
        5000));
    const double delay = app_->preference(QStringLiteral("rewindDelaySeconds")).toDouble();
    QVERIFY2(delay >= 25 && delay <= 35, qPrintable(QString::number(delay)));
    const qint64 heardSlot = (pressed.stationMs - qint64(delay * 1000)) / trackMs;
    QVERIFY(slotTitles.contains(heardSlot) && slotTitles.contains(heardSlot + 1));
    const QString before = slotTitles.value(heardSlot);
    const QString after = slotTitles.value(heardSlot + 1);
    QVERIFY(before != after);
    QVERIFY2(waitUntil([&] { return mprisTrack() == before; }, 3000), qPrintable(mprisTrack()));
    shot(QStringLiteral("behind-1-earlier-track"));

    // The moment MPRIS moves on, and the moment the station's change point is heard: the tone
    // of the change's second begins.
    const qint64 changeSecond = (heardSlot + 1) * trackMs / 1000;
    std::optional<qint64> shownAt;
    QVERIFY(waitUntil(
        [&] {
            if (mprisTrack() == after) {
                shownAt = recorder_.nowMs();
                return true;
            }
            return false;
        },
        int(trackMs + 5000)));
    QTest::qWait(2500);
    const QList<ToneSequence::Segment> heard =
        recorder_.segments(pressed.recordingMs + 1000, recorder_.nowMs());
    const auto changeHeard = std::find_if(heard.begin(), heard.end(), [&](const auto& segment) {
        return segment.tone == int(changeSecond % 120 % 60);
    });
    QVERIFY2(changeHeard != heard.end(), qPrintable(ToneSequence::describe(heard)));
    qInfo("delay %.2f s: the change point heard at %lld ms, MPRIS moved at %lld ms", delay,
          static_cast<long long>(changeHeard->startMs), static_cast<long long>(*shownAt));
    QVERIFY2(qAbs(*shownAt - changeHeard->startMs) <= 1000,
             qPrintable(ToneSequence::describe(heard)));
    shot(QStringLiteral("behind-2-change-heard"));

    // The start of the track heard is held: "From the start" goes back to the change point.
    const double delayBefore = app_->preference(QStringLiteral("rewindDelaySeconds")).toDouble();
    const qint64 clickedAt = recorder_.nowMs();
    QVERIFY(window_.click(fromTheStartButton));
    QVERIFY(waitUntil(
        [&] {
            return app_->preference(QStringLiteral("rewindDelaySeconds")).toDouble() > delayBefore;
        },
        5000));
    QTest::qWait(3000);
    const QList<ToneSequence::Segment> restarted =
        recorder_.segments(clickedAt + 300, recorder_.nowMs());
    QVERIFY2(!restarted.isEmpty(), "no sound after the jump");
    // The stream announces a change at its next metadata block, up to a second late.
    const int first = restarted.first().tone;
    qInfo("from the start: first tone %d, the change's %d", first, int(changeSecond % 120 % 60));
    QVERIFY2(first == int(changeSecond % 120 % 60) || first == int((changeSecond + 1) % 120 % 60),
             qPrintable(ToneSequence::describe(restarted)));
    QCOMPARE(mprisTrack(), after);
    shot(QStringLiteral("behind-3-from-the-start"));

    // One click on the title bar's "behind live" returns to live.
    const StationInstant backPressed = stationNow();
    QVERIFY(window_.click(behindLiveButton));
    QVERIFY(waitUntil(
        [&] {
            return app_->preference(QStringLiteral("rewindFollowsBuffer")).toString() ==
                   QStringLiteral("true");
        },
        5000));
    std::optional<qint64> lag;
    QList<ToneSequence::Segment> live;
    waitUntil(
        [&] {
            const qint64 now = recorder_.nowMs();
            if (now - backPressed.recordingMs < 2500) {
                return false;
            }
            live = recorder_.segments(now - 2000, now);
            lag = lagBehindLiveMs(live, backPressed);
            return lag && *lag >= 0 && *lag < 1500;
        },
        10'000);
    QVERIFY2(lag && *lag >= 0 && *lag < 1500, qPrintable(ToneSequence::describe(live)));
    shot(QStringLiteral("behind-4-back-to-live"));
    quitByClick();
}

void TestWholeProgram::pauseThatKeepsTheMinuteResumesAtThePausedSecond() {
    startStation({});
    {
        // The listener's choice from an earlier run, as the settings switch stores it.
        QSettings preferences(home_->filePath(QStringLiteral("config/kov_station/preferences.ini")),
                              QSettings::IniFormat);
        preferences.setValue(QStringLiteral("pauseKeepsLastMinute"), true);
    }
    launch();
    const qint64 pressedAt = play();
    QVERIFY(pressedAt >= 0);
    QVERIFY(longestAscendingRun(heardInOrderFrom(pressedAt)) >= 2);

    // Where the sound is when the key is pressed: the last tone and how far behind live.
    const StationInstant paused = stationNow();
    const QList<ToneSequence::Segment> before =
        recorder_.segments(paused.recordingMs - 2500, paused.recordingMs);
    const auto lagBefore = lagBehindLiveMs(before, paused);
    QVERIFY2(lagBefore, qPrintable(ToneSequence::describe(before)));
    qsizetype from = app_->log().size();
    QVERIFY(window_.click(transportButton));
    QVERIFY(waitUntil([] { return playerStatus() == "Paused"; }, 10'000));
    QVERIFY(app_->waitForLog(QStringLiteral("[player] paused keeping the download"), 5000, from) >=
            0);
    QVERIFY(waitUntil(
        [&] { return !recorder_.firstSoundAfter(recorder_.nowMs() - 300).has_value(); }, 10'000));
    const QList<ToneSequence::Segment> untilQuiet =
        recorder_.segments(paused.recordingMs - 2500, recorder_.nowMs());
    int lastTone = -1;
    for (const ToneSequence::Segment& segment : untilQuiet) {
        if (segment.tone >= 0) {
            lastTone = segment.tone;
        }
    }
    QVERIFY2(lastTone >= 0, qPrintable(ToneSequence::describe(untilQuiet)));
    const auto showsPlay = [](const QImage& image) {
        return isYellow(image.pixel(transportButton));
    };
    QVERIFY(showsPlay(shotShowing(QStringLiteral("pause-1-paused"), showsPlay)));
    // Ten seconds paused: the time itself is what is waited for.
    QTest::qWait(10'000);
    QVERIFY(!recorder_.firstSoundAfter(paused.recordingMs + 3000).has_value());

    const StationInstant resumed = stationNow();
    from = app_->log().size();
    QVERIFY(window_.click(transportButton));
    QVERIFY(app_->waitForLog(readyLine, 20'000, from) >= 0);
    QVERIFY(waitUntil([] { return playerStatus() == "Playing"; }, 10'000));
    const QList<ToneSequence::Segment> heard = heardInOrderFrom(resumed.recordingMs);
    QVERIFY2(longestAscendingRun(heard) >= 2, qPrintable(ToneSequence::describe(heard)));
    // The first tone heard again is the one the pause cut (or its neighbour: the cut may fall
    // at a tone's edge), and the sound is now as far behind live as the pause lasted.
    int firstTone = -1;
    for (const ToneSequence::Segment& segment : heard) {
        if (segment.tone >= 0) {
            firstTone = segment.tone;
            break;
        }
    }
    const int step = ((firstTone - lastTone) % 60 + 60) % 60;
    QVERIFY2(step <= 1 || step == 59,
             qPrintable(QStringLiteral("paused at tone %1, resumed at %2: %3")
                            .arg(lastTone)
                            .arg(firstTone)
                            .arg(ToneSequence::describe(heard))));
    const auto lagAfter = lagBehindLiveMs(heard, resumed);
    QVERIFY2(lagAfter, qPrintable(ToneSequence::describe(heard)));
    const qint64 pausedMs = resumed.recordingMs - paused.recordingMs;
    qInfo("paused %lld ms: %lld ms behind live before, %lld ms after",
          static_cast<long long>(pausedMs), static_cast<long long>(*lagBefore),
          static_cast<long long>(*lagAfter));
    QVERIFY2(qAbs(*lagAfter - (*lagBefore + pausedMs)) <= 1000,
             qPrintable(ToneSequence::describe(heard)));
    // The same download went on: no new connection.
    QVERIFY(app_->log().indexOf(QStringLiteral("[player] connect generation="), from) < 0);
    QVERIFY(app_->log().indexOf(QStringLiteral("[player] resume generation="), from) >= 0);
    shot(QStringLiteral("pause-2-resumed"));
    quitByClick();
}

void TestWholeProgram::failoverResumesFromTheNextEndpoint() {
    startStation({});
    launch();
    const qint64 pressedAt = play();
    QVERIFY(pressedAt >= 0);
    QVERIFY(app_->log().contains(readyLine + " appStatus=PlaybackStatus.connecting"
                                             " endpoint=nadaje-mp3-128"));
    // Sound in order before the fault, to measure the gap against.
    QVERIFY(longestAscendingRun(heardInOrderFrom(pressedAt)) >= 2);

    const qint64 faultAt = recorder_.nowMs();
    const qsizetype from = app_->log().size();
    QVERIFY(sim_->control("/control/fault?mount=/kov&kind=close"));
    // The dropped download's audio plays on while the next endpoint connects behind it.
    QVERIFY(app_->waitForLog(QStringLiteral("[player] failover after error: stream ended"), 10'000,
                             from) >= 0);
    QVERIFY(app_->waitForLog(QStringLiteral("[player] setAudioSource ok endpoint=nadaje-aac-64"),
                             10'000, from) >= 0);

    // The next endpoint's sound, in order again.
    const QList<ToneSequence::Segment> resumed = heardInOrderFrom(recorder_.nowMs());
    QVERIFY2(longestAscendingRun(resumed) >= 2, qPrintable(ToneSequence::describe(resumed)));
    const auto heard = recorder_.segments(faultAt - 1000, recorder_.nowMs());
    const qint64 gap = longestSilenceBetweenTonesMs(heard).value_or(0);
    qInfo("failover gap %lld ms", static_cast<long long>(gap));
    // Seconds of audio were held when the mount dropped the listener: the next endpoint
    // follows them with no silence a listener would notice.
    QVERIFY2(gap <= 200, qPrintable(ToneSequence::describe(heard)));
    QVERIFY(waitUntil(
        [&] {
            return app_->preference(QStringLiteral("lastEndpointId")).toString() ==
                   QStringLiteral("nadaje-aac-64");
        },
        5000));
    shot(QStringLiteral("failover-1-next-endpoint"));
    quitByClick();
}

void TestWholeProgram::soundThatStopsComingFailsOver_data() {
    QTest::addColumn<QString>("fault");
    // The connection stays open: no bytes, or bytes that decode to nothing.
    QTest::newRow("stall") << "stall";
    QTest::newRow("garbage") << "garbage";
}

void TestWholeProgram::soundThatStopsComingFailsOver() {
    QFETCH(QString, fault);
    startStation({});
    launch();
    const qint64 pressedAt = play();
    QVERIFY(pressedAt >= 0);
    QVERIFY(longestAscendingRun(heardInOrderFrom(pressedAt)) >= 2);

    const qsizetype from = app_->log().size();
    QVERIFY(sim_->control(QStringLiteral("/control/fault?mount=/kov&kind=%1").arg(fault).toUtf8()));
    QVERIFY(app_->waitForLog(QStringLiteral("[player] failover after error: no audio for 5s"),
                             30'000, from) >= 0);
    QVERIFY(app_->waitForLog(QStringLiteral("[player] setAudioSource ok endpoint=nadaje-aac-64"),
                             10'000, from) >= 0);
    const QList<ToneSequence::Segment> resumed = heardInOrderFrom(recorder_.nowMs());
    QVERIFY2(longestAscendingRun(resumed) >= 2, qPrintable(ToneSequence::describe(resumed)));
    quitByClick();
}

void TestWholeProgram::trackChangeAddsOneHistoryRowThatSurvivesRestart() {
    startStation({QStringLiteral("--track-seconds"), QStringLiteral("30")});
    launch();
    QVERIFY(play() >= 0);
    const QString rows = QStringLiteral("SELECT count(*) FROM history_entries");
    QVERIFY(waitUntil([&] { return app_->historyScalar(rows) == 1; }, 15'000));
    shot(QStringLiteral("track-1-first"));

    const qsizetype changed = app_->waitForLog(
        // Keys are logged with their NUL escaped.
        QStringLiteral("[metadata] track changed previous=Zespół Pogodny\\u0000Łąka o świcie "
                       "current=Kapela Źródło\\u0000Żółw i zając"),
        50'000);
    QVERIFY(changed >= 0);
    QVERIFY(waitUntil([&] { return app_->historyScalar(rows) == 2; }, 10'000));
    QVERIFY(waitUntil(
        [&] {
            return app_->historyScalar(QStringLiteral(
                       "SELECT count(*) FROM history_entries WHERE title = 'Żółw i zając'"
                       " AND cover_art_url LIKE 'http://127.0.0.1:%/covers/%'")) == 1;
        },
        10'000));
    QVERIFY(waitUntil(
        [] {
            const QByteArray title = runProgram(
                QStringLiteral("playerctl"),
                {QStringLiteral("-p"), QStringLiteral("kovstation"), QStringLiteral("metadata"),
                 QStringLiteral("--format"), QStringLiteral("{{xesam:title}}|{{mpris:artUrl}}")});
            return title.startsWith("Żółw i zając|http");
        },
        10'000));
    const auto showsTwoRows = [](const QImage& image) {
        return tileAt(image, 0) && tileAt(image, 1) && !tileAt(image, 2);
    };
    QVERIFY(showsTwoRows(shotShowing(QStringLiteral("track-2-changed"), showsTwoRows)));

    // Searching shows the one matching play; a search for nothing shows none.
    QVERIFY(window_.click(searchField));
    QVERIFY(window_.typeText(QStringLiteral("Kapela")));
    const auto showsOneRow = [](const QImage& image) {
        return tileAt(image, 0) && !tileAt(image, 1);
    };
    QVERIFY(showsOneRow(shotShowing(QStringLiteral("track-3-search-hit"), showsOneRow)));
    QVERIFY(window_.key(QStringLiteral("ctrl+a")));
    QVERIFY(window_.typeText(QStringLiteral("qqqzzz")));
    const auto showsNoRow = [](const QImage& image) { return !tileAt(image, 0); };
    QVERIFY(showsNoRow(shotShowing(QStringLiteral("track-4-search-miss"), showsNoRow)));

    // A restart during the same track adds no second row for it.
    quitByClick();
    launch();
    QVERIFY(app_->waitForLog(QStringLiteral("[metadata] track changed previous=<none> "
                                            "current=Kapela Źródło\\u0000Żółw i zając"),
                             20'000, launchLogFrom_) >= 0);
    QVERIFY(play() >= 0);
    // Both refreshes of the start have ended (one of them may have given way to the other).
    const auto ended = [&](const QString& trigger) {
        const QString log = app_->log();
        return log.indexOf(QStringLiteral("[metadata] refresh done trigger=%1 ").arg(trigger),
                           launchLogFrom_) >= 0 ||
               log.indexOf(QStringLiteral("[metadata] refresh dropped trigger=%1:").arg(trigger),
                           launchLogFrom_) >= 0;
    };
    QVERIFY(waitUntil(
        [&] { return ended(QStringLiteral("init")) && ended(QStringLiteral("immediate")); },
        20'000));
    QCOMPARE(app_->historyScalar(rows), 2);
    QVERIFY(showsTwoRows(shotShowing(QStringLiteral("track-5-restarted"), showsTwoRows)));
    quitByClick();
}

void TestWholeProgram::settingsSurviveRestart() {
    startStation({});
    launch();
    const QImage normal = window_.screenshot({});
    QVERIFY(window_.click(settingsButton));
    const auto differsAt = [](const QImage& other, const QRect& area) {
        return [&other, area](const QImage& image) { return image.copy(area) != other.copy(area); };
    };
    const auto settingsShown = differsAt(normal, settingsHeading);
    const QImage english =
        shotShowing(QStringLiteral("settings-1-en"), settingsShown, settingsHeading);
    QVERIFY(settingsShown(english));

    // The click opens the list before the keys arrive (the X server keeps their order), and
    // the open list takes the keys.
    QVERIFY(window_.click(languageBox));
    QVERIFY(window_.key(QStringLiteral("End")));
    QVERIFY(window_.key(QStringLiteral("Return")));
    QVERIFY(waitUntil(
        [&] { return app_->preference(QStringLiteral("languageMode")).toString() == "pl"; }, 5000));
    const auto headingTranslated = differsAt(english, settingsHeading);
    const QImage polish =
        shotShowing(QStringLiteral("settings-2-pl"), headingTranslated, settingsHeading);
    QVERIFY(headingTranslated(polish));

    QVERIFY(!runProgram(QStringLiteral("playerctl"),
                        {QStringLiteral("-p"), QStringLiteral("kovstation"),
                         QStringLiteral("volume"), QStringLiteral("0.35")})
                 .isNull());
    QVERIFY(waitUntil([&] { return app_->preference(QStringLiteral("volume")).toDouble() == 0.35; },
                      5000));
    QVERIFY(window_.click(qualityButton));
    QVERIFY(waitUntil(
        [&] { return app_->preference(QStringLiteral("highQuality")).toString() == "true"; },
        5000));
    const auto labelChanged = differsAt(normal, qualityLabel);
    const QImage high =
        shotShowing(QStringLiteral("settings-3-pl-high-quality"), labelChanged, qualityLabel);
    QVERIFY(labelChanged(high));
    quitByClick();

    launch();
    const QByteArray volume =
        runProgram(QStringLiteral("playerctl"),
                   {QStringLiteral("-p"), QStringLiteral("kovstation"), QStringLiteral("volume")});
    QCOMPARE(volume.trimmed().toDouble(), 0.35);
    QVERIFY(window_.click(settingsButton));
    const auto asBefore = [&](const QImage& image) {
        return image.copy(settingsHeading) == polish.copy(settingsHeading) &&
               image.copy(qualityLabel) == high.copy(qualityLabel);
    };
    const QImage again = shotShowing(QStringLiteral("settings-4-after-restart"), asBefore);
    QCOMPARE(again.copy(settingsHeading), polish.copy(settingsHeading));
    QCOMPARE(again.copy(qualityLabel), high.copy(qualityLabel));
    // The high tier starts with its best endpoint.
    QVERIFY(play() >= 0);
    QVERIFY(
        app_->log().indexOf(readyLine + " appStatus=PlaybackStatus.connecting endpoint=yrt-mp3-320",
                            launchLogFrom_) >= 0);
    quitByClick();
}

void TestWholeProgram::edgesResizeTheWindowUnderAWindowManager() {
    // The window manager resizes the window once the program asks it to on a press in the
    // band along the edges; without one the program would resize by hand.
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
        KOV_SKIP_OUTSIDE_CI("openbox is not installed");
    }
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty());
    QProcess windowManager;
    windowManager.setProcessChannelMode(QProcess::ForwardedChannels);
    const auto stopWindowManager = qScopeGuard([&windowManager] {
        windowManager.terminate();
        if (!windowManager.waitForFinished(5000)) {
            windowManager.kill();
            windowManager.waitForFinished(5000);
        }
    });
    // A loaded X server sometimes refuses a connection; openbox then ends at once.
    for (int attempt = 1; attempt <= 3 && !windowManagerRunning(); ++attempt) {
        windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY2(windowManager.waitForStarted(5000), qPrintable(windowManager.errorString()));
        waitUntil(
            [&windowManager] {
                return windowManagerRunning() || windowManager.state() == QProcess::NotRunning;
            },
            10'000);
    }
    QVERIFY2(windowManagerRunning(), "openbox did not take the display");

    startStation({});
    launch();
    // Room below and to the right for the larger size on the 1280×800 screen.
    runProgram(QStringLiteral("xdotool"),
               {QStringLiteral("windowsize"), window_.windowId(), QStringLiteral("900"),
                QStringLiteral("650"), QStringLiteral("windowmove"), window_.windowId(),
                QStringLiteral("40"), QStringLiteral("40")});
    QVERIFY(waitUntil([this] { return window_.geometry() == QRect(40, 40, 900, 650); }, 10'000));
    const QRect start = window_.geometry();

    const auto sizeNear = [this](QSize wanted) {
        return [this, wanted] { return near(window_.geometry().size(), wanted); };
    };

    // The bottom right corner, 150 px right and 100 px down: the top left stays.
    QVERIFY(window_.drag(start.bottomRight(), {150, 100}, sizeNear({1050, 750}), 20'000));
    QVERIFY(waitUntil(sizeNear({1050, 750}), 5000));
    const QRect larger = window_.geometry();
    QCOMPARE(larger.topLeft(), start.topLeft());
    const QImage wide = shot(QStringLiteral("resize-1-larger"));
    QCOMPARE(wide.size(), larger.size());

    // The top left corner, out by 30 px each way: the bottom right stays.
    const QSize outwardSize = larger.size() + QSize(30, 30);
    QVERIFY(window_.drag(larger.topLeft(), {-30, -30}, sizeNear(outwardSize), 20'000));
    QVERIFY(waitUntil(sizeNear(outwardSize), 5000));
    const QRect outward = window_.geometry();
    QVERIFY(qAbs(outward.right() - larger.right()) <= 1);
    QVERIFY(qAbs(outward.bottom() - larger.bottom()) <= 1);

    // Far smaller than the least size: it stops at 620×620.
    const auto smallest = [&] { return window_.geometry().size() == QSize(620, 620); };
    QVERIFY(window_.drag(outward.bottomRight(), {-600, -600}, smallest, 20'000));
    QVERIFY(waitUntil(smallest, 5000));
    QCOMPARE(window_.geometry().topLeft(), outward.topLeft());
    shot(QStringLiteral("resize-2-smallest"));
    QVERIFY(app_->log().indexOf(QStringLiteral("the window system does not resize"),
                                launchLogFrom_) < 0);

    // The layout followed: the off key sits by the new right edge, and a click there quits.
    QVERIFY(window_.click({620 - offButtonFromRight, offButton.y()}));
    QVERIFY(waitUntil([this] { return !app_->running(); }, 20'000));
    QCOMPARE(app_->quit(), 0);
}

QTEST_MAIN(TestWholeProgram)
#include "tst_whole_program.moc"
