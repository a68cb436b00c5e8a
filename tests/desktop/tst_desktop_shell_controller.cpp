/*
 * Tests DesktopShellController against a PlayerModel with a fake player, while the tray's
 * presence, the platform name, the dock icon and the process exit are injected through its
 * Options. Most tests build a model first, by AppHarness or ModelOnFile, then a Shell on it, call
 * start() and compare the recorded events, exit codes and change signals. The Shell is declared
 * after the model so that it is destroyed before it. Started with --quit-twice, the program runs
 * no tests but an event loop of its own, which quitTwiceExitsOnceWithCodeZero watches from outside
 * as a child process.
 */
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app_harness.h"
#include "desktop/desktop_shell_controller.h"
#include "diagnostics/traced_error.h"
#include "l10n/app_localizations.h"
#include "message_capture.h"

using namespace std::chrono_literals;

namespace {

// The test passes this to a second run of its own executable, and main looks for it before QTest
// gets to parse the arguments.
const char* const kQuitTwiceArgument = "--quit-twice";
// The child prints it and the parent counts it. The parent also looks for the literal "exit
// requested 0", which has to change together with this text.
const char* const kExitMarker = "exit requested";

/// Appends "window shown" to a list each time the watched window is shown.
class ShowRecorder : public QObject {
public:
    // The list belongs to the Shell and is held by reference, so window and dock events land in
    // one list and their order can be compared.
    explicit ShowRecorder(QStringList& events) : events_(events) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            events_.append(QStringLiteral("window shown"));
        }
        // False passes the event on to the window: the recorder watches and does not stop
        // anything.
        return false;
    }

private:
    QStringList& events_;
};

/// A controller on `model` with its own test window, a tray present or not, and the dock icon
/// and the process exit recorded instead of done (unless the real dock icon is asked for).
class Shell {
public:
    // The callbacks capture this, so a Shell has to stay where it was built. Nothing is shown or
    // initialized yet: a test can still prepare the controller, for example with its texts, before
    // it calls start().
    Shell(PlayerModel& model, bool tray, bool realDockIcon = false,
          const QString& platform = QString(), std::chrono::milliseconds trayMenuWait = 1s)
        : window(std::make_unique<QWidget>()) {
        window->resize(700, 700);
        // Installed before the controller exists, so the very first showing during init() is
        // recorded too.
        window->installEventFilter(&recorder);
        DesktopShellController::Options options;
        options.mainWindow = [this] { return window.get(); };
        options.trayAvailable = [tray] { return tray; };
        options.exitProcess = [this](int code) { exitCodes.append(code); };
        // Without a name the option keeps its default, and the controller goes by the platform it
        // finds itself.
        if (!platform.isEmpty()) {
            options.platformName = [platform] { return platform; };
        }
        options.trayMenuWait = trayMenuWait;
        // When the real dock icon is asked for, the option is left alone and the controller's own
        // handling runs. Then events holds window showings only and dockWindow stays null.
        if (!realDockIcon) {
            options.setDockIconVisible = [this](QWidget* target, bool visible) {
                events.append(visible ? QStringLiteral("dock shown")
                                      : QStringLiteral("dock hidden"));
                dockWindow = target;
            };
        }
        controller = std::make_unique<DesktopShellController>(model, nullptr, std::move(options));
        // The spy listens from before init(), so the signal sent by init() counts as well. That is
        // why a started Shell has a count of 1 and the first switch after it brings 2.
        notifications =
            std::make_unique<QSignalSpy>(controller.get(), &DesktopShellController::changed);
    }

    void start() { awaitBlocking(controller->init()); }

    QStringList labels() const {
        QStringList texts;
        for (const QAction* item : controller->menuItems()) {
            texts.append(item->text());
        }
        return texts;
    }

    // The index must be in range, and the list is empty without a tray, so this is for a started
    // Shell that has one.
    QAction* item(int index) const { return controller->menuItems().at(index); }

    // The order of the members matters. The recorder keeps a reference to events and so comes
    // after it, and destruction runs backwards: the spy goes before the controller, the controller
    // before its window, and the window before the filter installed on it.
    QStringList events;
    QList<int> exitCodes;
    QWidget* dockWindow = nullptr;
    ShowRecorder recorder{events};
    std::unique_ptr<QWidget> window;
    std::unique_ptr<DesktopShellController> controller;
    std::unique_ptr<QSignalSpy> notifications;
};

// Positions in menuItems(), which leaves out the separators and the sleep timer's menu. So show is
// 5 here, although it is the tenth action of the menu itself.
enum Item { playPause, volume, volumeUp, volumeDown, mute, show, hide, quit };

/// A model of its own on the given preferences file, so that a second one can follow it on the
/// same file (AppHarness keeps its file to itself).
class ModelOnFile {
public:
    // The model gets a pointer to the clock member, so the clock has to outlive it. The
    // preferences path comes from the caller, who must keep its folder for as long as this object
    // lives.
    explicit ModelOnFile(const QString& iniPath) {
        PlayerModel::Parts parts;
        parts.config = loopbackConfig();
        parts.clock = &clock;
        parts.createPlayer = []() -> std::unique_ptr<AudioPlayer> {
            return std::make_unique<FakeAudioPlayer>();
        };
        parts.openPreferences = [iniPath] { return std::make_unique<Preferences>(iniPath); };
        // The history goes into this object's own temporary folder, so two models share nothing
        // but the preferences file.
        const QString history = dir.filePath(QStringLiteral("history"));
        parts.historyDirectory = [history] { return history; };
        model = std::make_unique<PlayerModel>(std::move(parts));
    }
    // The model goes first, while the clock it points to still exists. Only then is the clock
    // moved on and historyStoresClosed() called, and all of this comes before dir, as a member,
    // removes the history folder.
    ~ModelOnFile() {
        model.reset();
        clock.advance(1h);
        historyStoresClosed();
    }

    // Runs the event loop until the model is initialized, for ten seconds at most. It returns
    // false on a timeout, so callers check the result before they build a Shell.
    bool started() {
        return QTest::qWaitFor([this] { return model->isInitialized(); }, 10'000);
    }

    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<PlayerModel> model;
};

// The language is inserted last and replaces one given by the caller. The English labels expected
// below therefore do not depend on the language of the machine.
AppHarness::Setup stored(QVariantMap values) {
    AppHarness::Setup setup;
    values.insert(QStringLiteral("languageMode"), QStringLiteral("en"));
    setup.stored = std::move(values);
    return setup;
}

// Volumes reached in steps are seldom exact: 0.7 + 0.1 comes out slightly below 0.8 in doubles, so
// an exact comparison would fail.
bool closeTo(double a, double b) {
    return std::abs(a - b) < 1e-9;
}

/// The process behind --quit-twice: two quit requests, then the event loop. Prints the marker
/// for every exit request and returns what the event loop returns.
int quitTwice(int argc, char** argv) {
    QApplication application(argc, argv);
    // Kept outside the block so that the result survives it, while the shell and the harness are
    // destroyed with the application still alive.
    int code = 0;
    {
        AppHarness h;
        if (!h.started()) {
            // The child's failures have codes of their own, 2 for a model that did not start and 3
            // for a quit that never came. Both fail the parent's check for 0.
            return 2;
        }
        DesktopShellController::Options options;
        options.trayAvailable = [] { return false; };
        options.exitProcess = [](int exitCode) {
            // Standard output is a pipe here and would be buffered, so the line is flushed before
            // the loop is told to end.
            std::printf("%s %d\n", kExitMarker, exitCode);
            std::fflush(stdout);
            QCoreApplication::exit(exitCode);
        };
        DesktopShellController shell(h.model(), nullptr, std::move(options));
        awaitBlocking(shell.init());
        // The tray item, then the title bar key, in the same turn of the loop.
        shell.quit();
        shell.quit();
        // QCoreApplication::exit has no effect before exec() runs, so the quit requests above must
        // take effect from inside the loop. If neither does, this timer ends the process with 3
        // instead of leaving it hanging.
        QTimer::singleShot(5s, [] { QCoreApplication::exit(3); });
        code = QApplication::exec();
    }
    return code;
}

}  // namespace

class TstDesktopShellController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initStylesAndShowsTheWindowWithoutATray() {
        AppHarness h(stored({}));
        QVERIFY(h.started());
        Shell shell(h.model(), false);
        QVERIFY(!shell.window->isVisible());

        shell.start();
        QWidget* window = shell.window.get();
        QCOMPARE(shell.controller->window(), window);
        QCOMPARE(window->windowTitle(), QStringLiteral("KOV Station"));
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(window->palette().color(QPalette::Window), QColor(5, 5, 5));
        QVERIFY(window->autoFillBackground());
        QCOMPARE(window->minimumSize(), QSize(620, 620));
        QVERIFY(window->isVisible());
        // Without the frame, its edges still resize it.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The window was made 700 wide, which puts the pointer at x = 699 on the right edge. A y
        // of 300 is far from both corners, so the cursor has to be the horizontal one and not a
        // diagonal.
        QTest::mouseMove(window->windowHandle(), {window->width() - 1, 300});
        QCOMPARE(window->windowHandle()->cursor().shape(), Qt::SizeHorCursor);

        QVERIFY(!shell.controller->isTrayAvailable());
        QCOMPARE(shell.controller->trayIcon(), nullptr);
        QVERIFY(shell.controller->menuItems().isEmpty());
        QVERIFY(shell.controller->minimizeToTray());
        QVERIFY(!shell.controller->trayOnlyMode());
        // The dock icon is settled before the window is shown, even when tray-only mode is off and
        // there is no tray.
        QCOMPARE(shell.events, (QStringList{"dock shown", "window shown"}));
        QCOMPARE(shell.dockWindow, window);
        // The whole of init() sends a single change signal, however many things it sets up.
        QCOMPARE(shell.notifications->count(), 1);

        // Without a tray nothing follows the model.
        awaitBlocking(h.model().setVolume(0.3));
        QVERIFY(shell.controller->menuItems().isEmpty());
    }

    void menuLabels_data() {
        QTest::addColumn<double>("storedVolume");
        QTest::addColumn<QString>("step");
        QTest::addColumn<double>("volumeAfter");
        QTest::addColumn<QStringList>("labels");

        // Gives the eight labels in the order of the Item enum. Only the play item, the level and
        // the mute item vary between the English rows.
        const auto english = [](const QString& playPause, int level, const QString& mute) {
            return QStringList{playPause,      QStringLiteral("Volume %1%").arg(level),
                               "Volume up",    "Volume down",
                               mute,           "Show KOV Station",
                               "Hide to tray", "Quit"};
        };
        QTest::newRow("volume 0.7") << 0.7 << "" << 0.7 << english("Play", 70, "Mute");
        QTest::newRow("volume up from 0.7")
            << 0.7 << "volume up" << 0.8 << english("Play", 80, "Mute");
        QTest::newRow("volume up at 1.0 stays")
            << 1.0 << "volume up" << 1.0 << english("Play", 100, "Mute");
        // A step is 0.1, as the row from 0.7 shows, so 0.05 would become -0.05 and is held at 0.
        // In the same way 1.0 does not rise to 1.1.
        QTest::newRow("volume down at 0.05 stops at 0")
            << 0.05 << "volume down" << 0.0 << english("Play", 0, "Mute");
        // 0.125 is exact in binary, so this is a true half: 12.5 must become 13, where rounding to
        // the even number would give 12.
        QTest::newRow("halves round away from zero")
            << 0.125 << "" << 0.125 << english("Play", 13, "Mute");
        QTest::newRow("playing") << 0.7 << "playing" << 0.7 << english("Pause", 70, "Mute");
        QTest::newRow("buffering") << 0.7 << "buffering" << 0.7 << english("Pause", 70, "Mute");
        // While connecting the item still says "Play", unlike buffering, which counts as playing
        // and says "Pause".
        QTest::newRow("connecting") << 0.7 << "connecting" << 0.7 << english("Play", 70, "Mute");
        // Muting changes the item's text only: the model's volume stays at 0.7 and the row still
        // reads 70%.
        QTest::newRow("muted keeps the level")
            << 0.7 << "mute" << 0.7 << english("Play", 70, "Unmute");
        const QStringList polish{"Odtwórz", "Głośność 70%",      "Głośniej",           "Ciszej",
                                 "Wycisz",  "Pokaż KOV Station", "Ukryj do zasobnika", "Wyjdź"};
        QTest::newRow("Polish after the start") << 0.7 << "Polish" << 0.7 << polish;
        QTest::newRow("Polish before the start") << 0.7 << "Polish first" << 0.7 << polish;
    }
    void menuLabels() {
        QFETCH(double, storedVolume);
        QFETCH(QString, step);
        QFETCH(double, volumeAfter);
        QFETCH(QStringList, labels);

        AppHarness h(stored({{QStringLiteral("volume"), storedVolume}}));
        QVERIFY(h.started());
        // Offscreen there is no tray, but the icon and its menu can still be made.
        Shell shell(h.model(), true);
        // The model's language is switched first, then the new texts are looked up and handed to
        // the controller, which receives them through updateLocalization(). The check of the
        // locale name makes sure that the lookup already gives the Polish texts.
        const auto switchToPolish = [&] {
            awaitBlocking(h.model().setLanguageMode(LanguageMode::polish));
            const AppLocalizations* texts = AppLocalizations::of(h.app.get());
            QVERIFY(texts != nullptr);
            QCOMPARE(texts->localeName(), QStringLiteral("pl"));
            shell.controller->updateLocalization(texts);
        };
        // English texts are handed over before init() in every row. "Polish first" replaces them
        // before the menu is made, while "Polish" has to relabel a menu that already exists.
        shell.controller->updateLocalization(AppLocalizations::of(h.app.get()));
        if (step == "Polish first") {
            switchToPolish();
        }
        shell.start();
        QVERIFY(shell.controller->trayIcon() != nullptr);
        QCOMPARE(shell.controller->menuItems().size(), 8);

        if (step == "volume up") {
            shell.item(volumeUp)->trigger();
        } else if (step == "volume down") {
            shell.item(volumeDown)->trigger();
        } else if (step == "mute") {
            shell.item(mute)->trigger();
            QTRY_VERIFY(h.model().muted());
        } else if (step == "playing") {
            QVERIFY(h.startPlaying());
        } else if (step == "buffering") {
            QVERIFY(h.startPlaying());
            // Buffering is entered from playback: the fake player first plays, then reports
            // buffering with its playing flag still true.
            h.player->emitState(PlayerState{true, ProcessingState::buffering});
            QCOMPARE(h.model().status(), PlaybackStatus::buffering);
        } else if (step == "connecting") {
            h.startConnecting();
            QTRY_COMPARE(h.model().status(), PlaybackStatus::connecting);
        } else if (step == "Polish") {
            switchToPolish();
        }
        // Rows with a volume step wait here until the step has reached the model, and the others
        // pass at once. The labels are then compared without a wait, so the menu has to be up to
        // date as soon as the model is.
        QTRY_VERIFY2(closeTo(h.model().volume(), volumeAfter),
                     qPrintable(QString::number(h.model().volume())));
        QCOMPARE(shell.labels(), labels);
        QCOMPARE(shell.controller->trayIcon()->toolTip(), QStringLiteral("KOV Station"));
        QCOMPARE(shell.window->windowTitle(), QStringLiteral("KOV Station"));
    }

    void menuOrderAndTheVolumeRow() {
        AppHarness h(stored({}));
        QVERIFY(h.started());
        Shell shell(h.model(), true);
        shell.start();
        QSystemTrayIcon* icon = shell.controller->trayIcon();
        QVERIFY(icon != nullptr);
        QVERIFY(icon->isVisible());
        QVERIFY(!icon->icon().isNull());
        QMenu* menu = icon->contextMenu();
        QVERIFY(menu != nullptr);

        // Items by position, separators as "-", the sleep timer's menu as "sleep".
        QStringList layout;
        for (const QAction* action : menu->actions()) {
            const qsizetype index = shell.controller->menuItems().indexOf(action);
            // Separators and the submenu are sorted out first. An action that is neither and is
            // missing from menuItems() has the index -1, appears as "-1" and breaks the
            // comparison.
            layout.append(action->isSeparator()       ? QStringLiteral("-")
                          : action->menu() != nullptr ? QStringLiteral("sleep")
                                                      : QString::number(index));
        }
        QCOMPARE(layout, (QStringList{"0", "-", "1", "2", "3", "4", "-", "sleep", "-", "5", "6",
                                      "-", "7"}));
        for (int i = 0; i < 8; ++i) {
            // Only position 1, the volume row, is disabled, as it merely displays the level.
            QCOMPARE(shell.item(i)->isEnabled(), i != volume);
        }

        // A click on the disabled row does nothing; a left click on the icon opens the menu.
        const double before = h.model().volume();
        shell.item(volume)->trigger();
        // Nothing is due: a short while without a change shows it.
        QTest::qWait(10);
        QCOMPARE(h.model().volume(), before);
        // The signal is emitted by hand in place of a real click, which the offscreen platform has
        // no tray to receive.
        Q_EMIT icon->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(menu->isVisible());
        menu->close();
    }

    // Wayland places a popup only inside a shown window of the same program; X11 places it
    // anywhere. The platform is injected; the menu is real.
    void leftClickOpensTheMenu_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("window");  // before the click
        QTest::addColumn<bool>("shownAfter");
        QTest::addColumn<bool>("overTheWindow");

        QTest::newRow("x11, shown") << "xcb"
                                    << "shown" << true << false;
        QTest::newRow("x11, hidden stays hidden") << "xcb"
                                                  << "hidden" << false << false;
        QTest::newRow("wayland, shown") << "wayland"
                                        << "shown" << true << true;
        QTest::newRow("wayland, hidden is shown") << "wayland"
                                                  << "hidden" << true << true;
        QTest::newRow("wayland, minimized is restored") << "wayland"
                                                        << "minimized" << true << true;
    }
    void leftClickOpensTheMenu() {
        QFETCH(QString, platform);
        QFETCH(QString, window);
        QFETCH(bool, shownAfter);
        QFETCH(bool, overTheWindow);

        AppHarness h(stored({}));
        QVERIFY(h.started());
        Shell shell(h.model(), true, false, platform);
        shell.start();
        QWidget* main = shell.window.get();
        // The native window has to exist and be exposed before the test hides or minimizes it. Its
        // handle is also what the menu's parent is compared with below.
        QTRY_VERIFY(main->windowHandle() != nullptr && main->windowHandle()->isExposed());
        if (window == "hidden") {
            shell.controller->hideToTray();
            QTRY_VERIFY(!main->isVisible());
        } else if (window == "minimized") {
            main->showMinimized();
            QTRY_VERIFY(main->isMinimized());
        }

        QMenu* menu = shell.controller->trayIcon()->contextMenu();
        Q_EMIT shell.controller->trayIcon()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(menu->isVisible());
        // Qt still reports a minimized window as visible, so both conditions are needed to tell
        // whether the user can see it.
        QCOMPARE(main->isVisible() && !main->isMinimized(), shownAfter);
        QWindow* parent = menu->windowHandle()->transientParent();
        // On "xcb" the expected value is false, which holds for a menu with no parent as well as
        // for one with another parent.
        QCOMPARE(parent != nullptr && parent == main->windowHandle(), overTheWindow);
        if (overTheWindow) {
            // Only the top left corner has to lie inside the window: the menu may reach beyond its
            // edges.
            QVERIFY(main->geometry().contains(menu->geometry().topLeft()));
        }
        menu->close();

        // The menu still works after it opened over the window.
        shell.item(mute)->trigger();
        QTRY_VERIFY(h.model().muted());
    }

    // A window that never comes up leaves no menu waiting to open later, and says so.
    void leftClickGivesUpWhenTheWindowStaysHidden() {
        // Made before the harness and the Shell, so it is destroyed after them and covers
        // everything they log.
        MessageCapture capture;
        AppHarness h(stored({}));
        QVERIFY(h.started());
        // Waiting 50 ms instead of the usual second keeps the test short, as it has to sit through
        // the timeout.
        Shell shell(h.model(), true, false, QStringLiteral("wayland"), 50ms);
        shell.start();
        QWidget* main = shell.window.get();
        shell.controller->hideToTray();
        QTRY_VERIFY(!main->isVisible());

        // Not on the screen yet when the click comes, and hidden again before it gets there.
        main->setAttribute(Qt::WA_DontShowOnScreen, true);

        QMenu* menu = shell.controller->trayIcon()->contextMenu();
        Q_EMIT shell.controller->trayIcon()->activated(QSystemTrayIcon::Trigger);
        // The attribute lets show() mark the widget as visible without putting its native window
        // on the screen. This proves that the click asked for the window, though no exposure
        // follows that could open the menu.
        QVERIFY(main->isVisible());
        main->hide();
        // The log line marks the end of the wait, so the checks after it cannot pass merely
        // because the controller is still waiting.
        QTRY_VERIFY(!capture.lines()
                         .filter(QStringLiteral(
                             "[desktop] tray menu not opened: the window was not shown in time"))
                         .isEmpty());
        QVERIFY(!menu->isVisible());
        main->setAttribute(Qt::WA_DontShowOnScreen, false);
        main->show();
        QTRY_VERIFY(main->windowHandle()->isExposed());
        // Nothing was left waiting for this showing.
        QTest::qWait(100);
        // The 100 ms above are twice the menu wait of 50 ms, so a request left over from the click
        // would have opened the menu by now.
        QVERIFY(!menu->isVisible());
    }

    void playPauseItemTogglesPlayback() {
        AppHarness h(stored({}));
        QVERIFY(h.started());
        Shell shell(h.model(), true);
        shell.start();
        shell.item(playPause)->trigger();
        // The model may already have gone from connecting to playing when it is looked at, so
        // either status shows that the click worked.
        QTRY_VERIFY(h.model().status() == PlaybackStatus::connecting ||
                    h.model().status() == PlaybackStatus::playing);
        // The fake player is told to report ready with its playing flag set, which brings the item
        // to "Pause" whichever status was seen above.
        h.player->emitState(PlayerState{true, ProcessingState::ready});
        QTRY_COMPARE(shell.item(playPause)->text(), QStringLiteral("Pause"));
        shell.item(playPause)->trigger();
        QTRY_COMPARE(shell.item(playPause)->text(), QStringLiteral("Play"));
    }

    void quitTwiceExitsOnceWithCodeZero() {
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        // A separate process is needed because a real exit would end this test run. The child
        // inherits the environment and with it the choice of platform plugin.
        process.start(QCoreApplication::applicationFilePath(), {kQuitTwiceArgument});
        // The child gives up by itself five seconds into its loop, so a lost quit normally shows
        // as exit code 3 and not as a timeout here.
        QVERIFY(process.waitForFinished(20'000));
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // Two requests must leave one line of output. An exit code of 0 alone would not show a
        // second call of exitProcess.
        QCOMPARE(output.count(QLatin1String(kExitMarker)), 1);
        QVERIFY2(output.contains(QStringLiteral("exit requested 0")), qPrintable(output));
    }

    void quitHidesTheTrayIconAndDisposesNothing() {
        AppHarness h(stored({}));
        QVERIFY(h.started());
        Shell shell(h.model(), true);
        shell.start();
        // The first request comes from the menu item and the second straight from the controller,
        // so both ways in share one guard against repetition.
        shell.item(quit)->trigger();
        shell.controller->quit();
        // Not before the current event has been handled.
        QVERIFY(shell.exitCodes.isEmpty());
        // The quitting flag and the hidden icon are there at once, while the exit code is recorded
        // only after the event loop has run again.
        QVERIFY(shell.controller->isQuitting());
        QVERIFY(!shell.controller->trayIcon()->isVisible());
        QTRY_COMPARE(shell.exitCodes, QList<int>{0});
        // No second exit follows: a short while without one shows it.
        QTest::qWait(20);
        QCOMPARE(shell.exitCodes, QList<int>{0});
        // Since exitProcess merely records the code, the objects live on and can be looked at.
        // Quitting has to leave the controller, the model and all eight menu items in place.
        QVERIFY(!shell.controller->isDisposed());
        QVERIFY(!h.model().isDisposed());
        QCOMPARE(shell.controller->menuItems().size(), 8);
    }

    void toggleMaximize_data() {
        QTest::addColumn<bool>("maximizedBefore");
        QTest::newRow("normal window maximizes") << false;
        QTest::newRow("maximized window restores") << true;
    }
    void toggleMaximize() {
        QFETCH(bool, maximizedBefore);
        AppHarness h(stored({}));
        QVERIFY(h.started());
        Shell shell(h.model(), false);
        shell.start();
        if (maximizedBefore) {
            shell.window->showMaximized();
            QTRY_VERIFY(shell.window->windowState().testFlag(Qt::WindowMaximized));
        }
        shell.controller->toggleMaximize();
        // The flag must end up opposite to where it began, so each row checks one direction of the
        // toggle.
        QTRY_COMPARE(shell.window->windowState().testFlag(Qt::WindowMaximized), !maximizedBefore);
        QVERIFY(shell.window->isVisible());
    }

    void hidingAndMinimizing_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("minimizeToTray");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("hidden");  // else minimized

        // Only the minimize key follows the setting: the hide item hides the window even when the
        // setting is off. Without a tray every operation minimizes instead, as no tray item could
        // bring a hidden window back.
        QTest::newRow("minimize key, to tray, tray") << "minimize key" << true << true << true;
        QTest::newRow("minimize key, to tray, no tray") << "minimize key" << true << false << false;
        QTest::newRow("minimize key, not to tray, tray")
            << "minimize key" << false << true << false;
        QTest::newRow("hide item, not to tray, tray") << "hide item" << false << true << true;
        QTest::newRow("hide to tray, no tray") << "hide to tray" << true << false << false;
    }
    void hidingAndMinimizing() {
        QFETCH(QString, operation);
        QFETCH(bool, minimizeToTray);
        QFETCH(bool, tray);
        QFETCH(bool, hidden);

        AppHarness h(stored({{QStringLiteral("minimizeToTray"), minimizeToTray}}));
        QVERIFY(h.started());
        Shell shell(h.model(), tray);
        shell.start();
        QCOMPARE(shell.controller->minimizeToTray(), minimizeToTray);
        QWidget* window = shell.window.get();
        QVERIFY(window->isVisible());

        if (operation == "minimize key") {
            shell.controller->minimizeOrHide();
        } else if (operation == "hide item") {
            shell.item(hide)->trigger();
        } else {
            shell.controller->hideToTray();
        }
        // The two results are told apart by two properties. A hidden window is not visible and
        // does not carry the minimized flag, while a minimized one carries the flag and still
        // counts as visible.
        if (hidden) {
            QTRY_VERIFY(!window->isVisible());
            QVERIFY(!window->windowState().testFlag(Qt::WindowMinimized));
        } else {
            QTRY_VERIFY(window->windowState().testFlag(Qt::WindowMinimized));
            QVERIFY(window->isVisible());
        }

        // Back again, by the tray item when there is one.
        if (tray) {
            shell.item(show)->trigger();
        } else {
            shell.controller->showWindow();
        }
        QTRY_VERIFY(window->isVisible());
        // Being visible is not enough here, since the minimized window already was: showing it
        // must also clear the flag.
        QVERIFY(!window->windowState().testFlag(Qt::WindowMinimized));
    }

    void windowOperationsWithoutAWindowDoNothing() {
        AppHarness h(stored({}));
        QVERIFY(h.started());
        // The mainWindow option stays unset, so window() is null. The calls below have to return
        // without touching a window, and the tray icon has to be made all the same.
        DesktopShellController::Options options;
        options.trayAvailable = [] { return true; };
        DesktopShellController shell(h.model(), nullptr, std::move(options));
        awaitBlocking(shell.init());
        QCOMPARE(shell.window(), nullptr);
        shell.showWindow();
        shell.hideToTray();
        shell.minimizeOrHide();
        shell.toggleMaximize();
        shell.startDragging();
        QVERIFY(shell.trayIcon() != nullptr);
    }

    void trayOnlyModeSurvivesARestartAndComesBeforeTheWindow() {
        QTemporaryDir dir;
        const QString iniPath = dir.filePath(QStringLiteral("preferences.ini"));
        // Reads the key with a QSettings of its own, past the model. The value is compared as
        // text, "true" or "false".
        const auto storedValue = [&] {
            return QSettings(iniPath, QSettings::IniFormat).value("trayOnlyMode").toString();
        };
        {
            // The block ends the first run: its Shell and model are gone before a second model
            // opens the same file, which stands in for a restart of the program.
            ModelOnFile first(iniPath);
            QVERIFY(first.started());
            Shell shell(*first.model, true);
            shell.start();
            QVERIFY(!shell.controller->trayOnlyMode());
            QCOMPARE(shell.events, (QStringList{"dock shown", "window shown"}));
            shell.events.clear();

            awaitBlocking(shell.controller->setTrayOnlyMode(true));
            QVERIFY(shell.controller->trayOnlyMode());
            // The list was cleared after the start, so this shows that the switch alone hides the
            // dock icon and does not show the window again.
            QCOMPARE(shell.events, QStringList{"dock hidden"});
            // One signal came from init() and one from the switch.
            QCOMPARE(shell.notifications->count(), 2);
            QCOMPARE(storedValue(), QStringLiteral("true"));
        }
        ModelOnFile next(iniPath);
        QVERIFY(next.started());
        Shell restarted(*next.model, true);
        restarted.start();
        QVERIFY(restarted.controller->trayOnlyMode());
        // The stored mode is applied before the window is shown, and "dock shown" never appears.
        // Applied later, the dock icon would come up first and then vanish.
        QCOMPARE(restarted.events, (QStringList{"dock hidden", "window shown"}));

        // Off again: the dock icon returns and the file says so.
        awaitBlocking(restarted.controller->setTrayOnlyMode(false));
        QCOMPARE(restarted.events, (QStringList{"dock hidden", "window shown", "dock shown"}));
        QCOMPARE(storedValue(), QStringLiteral("false"));
    }

    void minimizeToTraySurvivesARestart() {
        QTemporaryDir dir;
        const QString iniPath = dir.filePath(QStringLiteral("preferences.ini"));
        {
            ModelOnFile first(iniPath);
            QVERIFY(first.started());
            Shell shell(*first.model, true);
            shell.start();
            // The setting is on by default, so false is a real change that has to be written and
            // read back.
            awaitBlocking(shell.controller->setMinimizeToTray(false));
            QVERIFY(!shell.controller->minimizeToTray());
            QCOMPARE(shell.notifications->count(), 2);
        }
        ModelOnFile next(iniPath);
        QVERIFY(next.started());
        Shell restarted(*next.model, true);
        restarted.start();
        QVERIFY(!restarted.controller->minimizeToTray());
        restarted.controller->minimizeOrHide();
        // A tray is present, so with the setting on the window would have been hidden. Minimizing
        // it proves that the stored false is also acted on and not merely reported.
        QTRY_VERIFY(restarted.window->windowState().testFlag(Qt::WindowMinimized));
    }

    void realDockIconOffscreenIsLoggedAndTheSettingStays() {
        // A bare model: the application's own screen would log the same line.
        QTemporaryDir dir;
        const QString iniPath = dir.filePath(QStringLiteral("preferences.ini"));
        // The temporary QSettings writes the value out when it is destroyed at the end of this
        // statement, before the model opens the file.
        QSettings(iniPath, QSettings::IniFormat).setValue(QStringLiteral("trayOnlyMode"), true);
        MessageCapture capture;
        ModelOnFile bare(iniPath);
        QVERIFY(bare.started());
        // There is no tray, and the last argument leaves the dock option unset, so the controller
        // meets the real platform.
        Shell shell(*bare.model, false, true);
        shell.start();
        const QString line =
            QStringLiteral("[desktop] tray-only mode unavailable: not supported on the %1 platform")
                .arg(QGuiApplication::platformName());
        // The attempt made by init() is logged once. The window still opens and the mode stays on,
        // so a platform without support does not change the listener's setting.
        QCOMPARE(capture.lines().count(line), 1);
        QVERIFY(shell.window->isVisible());
        QVERIFY(shell.controller->trayOnlyMode());

        // Emptied so that the next count covers the switch alone: turning the mode off also asks
        // for a dock change and logs the same line once more.
        capture.clear();
        awaitBlocking(shell.controller->setTrayOnlyMode(false));
        QCOMPARE(capture.lines().count(line), 1);
        QVERIFY(!shell.controller->trayOnlyMode());
        QCOMPARE(shell.notifications->count(), 2);
    }

    void failedPreferenceWriteStillApplies_data() {
        QTest::addColumn<bool>("trayOnly");
        QTest::newRow("tray-only mode") << true;
        QTest::newRow("minimize to tray") << false;
    }
    // A disk that refuses the write must not cost the listener the switch they flipped.
    void failedPreferenceWriteStillApplies() {
        QFETCH(bool, trayOnly);
        QTemporaryDir dir;
        // A file where the folder should be: every write below it fails.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
        blocker.close();

        // The path treats the plain file as a folder, so the preferences file cannot be created.
        // The model has to start in spite of this, with its default settings.
        ModelOnFile blocked(dir.filePath(QStringLiteral("blocker/preferences.ini")));
        QVERIFY(blocked.started());
        Shell shell(*blocked.model, true);
        shell.start();
        // What start() recorded is dropped, so the events and the signal count below belong to the
        // two switches alone.
        shell.events.clear();
        shell.notifications->clear();
        MessageCapture capture;

        const QString key =
            trayOnly ? QStringLiteral("trayOnlyMode") : QStringLiteral("minimizeToTray");
        // Round 0 moves the setting away from its default and round 1 moves it back: tray-only
        // goes to true, then false, and minimize to tray to false, then true. Each round is thus a
        // real change and adds one signal.
        for (int round = 0; round < 2; ++round) {
            if (trayOnly) {
                awaitBlocking(shell.controller->setTrayOnlyMode(round == 0));
                QCOMPARE(shell.controller->trayOnlyMode(), round == 0);
            } else {
                awaitBlocking(shell.controller->setMinimizeToTray(round != 0));
                QCOMPARE(shell.controller->minimizeToTray(), round != 0);
            }
            QCOMPARE(shell.notifications->count(), round + 1);
        }
        // The switch reached the desktop both times.
        const QStringList applied =
            trayOnly ? QStringList{"dock hidden", "dock shown"} : QStringList();
        // Minimize to tray concerns neither the dock icon nor a showing of the window, so its list
        // stays empty.
        QCOMPARE(shell.events, applied);
        // Logged once for the key, however often it fails.
        QCOMPARE(capture.lines().count(
                     QStringLiteral("[preferences] write failed key=%1: AccessError").arg(key)),
                 1);
    }

    void disposeReleasesTheTrayAndTheListeners() {
        AppHarness h(stored({}));
        QVERIFY(h.started());
        Shell shell(h.model(), true);
        shell.start();
        // A QPointer becomes null when its object is deleted. The checks after dispose() therefore
        // prove that the icon, the menu and the actions are gone, and not just that the controller
        // no longer returns them.
        QPointer<QSystemTrayIcon> icon = shell.controller->trayIcon();
        QPointer<QMenu> menu = icon->contextMenu();
        QList<QPointer<QAction>> items;
        for (QAction* item : shell.controller->menuItems()) {
            items.append(item);
        }

        shell.controller->dispose();
        QVERIFY(shell.controller->isDisposed());
        QCOMPARE(shell.controller->trayIcon(), nullptr);
        // Checked without running the event loop in between, so the deletion has to happen inside
        // dispose() itself. Leaving it to deleteLater() would fail here.
        QVERIFY(icon.isNull());
        QVERIFY(menu.isNull());
        QVERIFY(shell.controller->menuItems().isEmpty());
        for (const QPointer<QAction>& item : items) {
            QVERIFY(item.isNull());
        }

        // The model goes on without a listener; own listeners are dropped; the window stays.
        awaitBlocking(h.model().setVolume(0.2));
        awaitBlocking(h.model().toggleMute());
        awaitBlocking(shell.controller->setMinimizeToTray(false));
        // Still the one signal from init(): after dispose() neither the model's changes nor a
        // setter called on the controller reach its listeners.
        QCOMPARE(shell.notifications->count(), 1);
        QVERIFY(shell.window->isVisible());
    }
};

int main(int argc, char** argv) {
    // The arguments are searched before the QApplication is made, because quitTwice() creates its
    // own and a process can hold only one at a time.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kQuitTwiceArgument) == 0) {
            return quitTwice(argc, argv);
        }
    }
    QApplication application(argc, argv);
    TstDesktopShellController test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_shell_controller.moc"
