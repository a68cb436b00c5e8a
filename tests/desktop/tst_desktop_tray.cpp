/*
 * Puts the desktop tray controller through its paces on a real X server: the icon and its menu,
 * the sleep timer submenu, hiding and showing, and the taskbar hints. main() picks the xcb
 * platform, starts trayer and waits for a tray; a failure there is carried as text into the test
 * object, and initTestCase acts on it. The tests then build a harness, a Shell on the harness's
 * model, and call start() before they touch the icon. The xcb helpers read window properties back
 * from the server, so the taskbar test sees what other X programs see.
 */
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>
#include <cstdlib>

#include "app_harness.h"
#include "ci_skip.h"
#include "desktop/desktop_shell_controller.h"
#include "message_capture.h"

namespace {

/// A controller with a test window on the real desktop; only the process exit is recorded.
class Shell {
public:
    // An empty `platform` leaves the platformName option unset; any other text is what the
    // controller is told it runs on. The callbacks capture `this`, so a Shell has to stay where it
    // was built.
    explicit Shell(PlayerModel& model, const QString& platform = QString())
        : window(std::make_unique<QWidget>()) {
        window->resize(700, 700);
        DesktopShellController::Options options;
        if (!platform.isEmpty()) {
            // Captured by copy: the parameter is a reference, often to a temporary, and the
            // callback outlives the constructor.
            options.platformName = [platform] { return platform; };
        }
        options.mainWindow = [this] { return window.get(); };
        options.exitProcess = [this](int code) { exitCodes.append(code); };
        controller = std::make_unique<DesktopShellController>(model, nullptr, std::move(options));
    }

    // Runs init() to its end before returning, so a test can use the icon and the menu on the next
    // line.
    void start() { awaitBlocking(controller->init()); }
    // `index` is a value of Item; QList::at() does not accept one outside the list.
    QAction* item(int index) const { return controller->menuItems().at(index); }

    // Members are destroyed from the last to the first: the controller goes while the window and
    // the exit codes its callbacks refer to still exist. Keep this order.
    QList<int> exitCodes;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<DesktopShellController> controller;
};

// Positions in controller->menuItems(), which differ from those in the context menu, where
// separators and the sleep timer count too: `show` is 5 here, while "Show KOV Station" is entry 9
// of the layout checked below.
enum Item { playPause, volume, volumeUp, volumeDown, mute, show, hide, quit };

// The connection belongs to Qt and must not be closed by the caller. Null when the application
// does not run on X11.
xcb_connection_t* x11() {
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return native != nullptr ? native->connection() : nullptr;
}

// Asks the server for the number of a name and waits for the reply. The 0 is only_if_exists, so an
// unknown name is created rather than refused; a failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(const char* name) {
    xcb_connection_t* connection = x11();
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
    // xcb replies are allocated with malloc and owned by the caller, hence free(), which also
    // accepts the null of a failed request.
    free(reply);
    return result;
}

/// The _NET_WM_STATE atoms of `window`'s native window, as the server holds them.
QList<xcb_atom_t> windowStates(QWidget* window) {
    xcb_connection_t* connection = x11();
    // winId() creates the native window if there is none yet. The first 0 keeps the property after
    // reading, and 1024 counts 32-bit units, so up to 4096 bytes are fetched.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, static_cast<xcb_window_t>(window->winId()),
                         atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 1024),
        nullptr);
    QList<xcb_atom_t> states;
    // A window without the property still gets a reply, but of type none, and the list stays
    // empty. The format check makes the cast to 32-bit atoms valid.
    if (reply != nullptr && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes and an atom takes four: two states give 8, and 8 / 4 = 2 entries.
        states = QList<xcb_atom_t>(values, values + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return states;
}

// Both hints have to be present, one for the taskbar and one for the pager; a window with only one
// of them does not count.
bool skipsTaskbar(QWidget* window) {
    const QList<xcb_atom_t> states = windowStates(window);
    return states.contains(atom("_NET_WM_STATE_SKIP_TASKBAR")) &&
           states.contains(atom("_NET_WM_STATE_SKIP_PAGER"));
}

QStringList unavailableLines(const MessageCapture& capture) {
    return capture.lines().filter(QStringLiteral("[desktop] tray-only mode unavailable"));
}

}  // namespace

/// The controller on an X11 desktop with a real tray (trayer under Xvfb).
class TstDesktopTray : public QObject {
    Q_OBJECT
public:
    explicit TstDesktopTray(QString trayProblem) : trayProblem_(std::move(trayProblem)) {}

private Q_SLOTS:
    void initTestCase() {
        if (!trayProblem_.isEmpty()) {
            KOV_SKIP_OUTSIDE_CI(trayProblem_);
        }
        // A -platform argument on the command line overrides the variable main() sets, so the
        // platform really in use is checked.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void initShowsTheIconWithItsMenu() {
        MessageCapture capture;
        AppHarness h;
        QVERIFY(h.started());
        Shell shell(h.model());
        shell.start();

        QVERIFY(shell.controller->isTrayAvailable());
        QSystemTrayIcon* icon = shell.controller->trayIcon();
        QVERIFY(icon != nullptr);
        QVERIFY(icon->isVisible());
        QCOMPARE(icon->toolTip(), QStringLiteral("KOV Station"));
        QVERIFY(!icon->icon().isNull());
        // Embedded in the tray: it has a place on the screen.
        QTRY_VERIFY(icon->geometry().isValid());

        // Separators become "-", so one comparison covers the texts, their order and their
        // grouping.
        QStringList layout;
        for (const QAction* action : icon->contextMenu()->actions()) {
            layout.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        QCOMPARE(layout, (QStringList{"Play", "-", "Volume 70%", "Volume up", "Volume down", "Mute",
                                      "-", "Sleep timer", "-", "Show KOV Station", "Hide to tray",
                                      "-", "Quit"}));
        // The volume entry only shows the level; the two entries after it change it.
        QVERIFY(!shell.item(volume)->isEnabled());
        QTRY_VERIFY(shell.window->isVisible());
        QVERIFY(unavailableLines(capture).isEmpty());

        // The left button opens the same menu.
        Q_EMIT icon->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(icon->contextMenu()->isVisible());
        icon->contextMenu()->close();
    }

    // The sleep timer's menu: a choice starts it, the title counts the minutes down, and the
    // texts follow the language.
    void sleepTimerMenu() {
        AppHarness h;
        QVERIFY(h.started());
        Shell shell(h.model());
        shell.start();
        // The submenu is found by having a menu at all, because its title changes with the minutes
        // and the language.
        QMenu* sleep = nullptr;
        for (QAction* action : shell.controller->trayIcon()->contextMenu()->actions()) {
            if (action->menu() != nullptr) {
                sleep = action->menu();
            }
        }
        QVERIFY(sleep != nullptr);
        QCOMPARE(sleep->title(), QStringLiteral("Sleep timer"));
        // The checked choice gets " *", which puts the texts and the selection into one
        // comparison.
        QStringList choices;
        for (const QAction* choice : sleep->actions()) {
            choices << choice->text() + (choice->isChecked() ? QStringLiteral(" *") : QString());
        }
        QCOMPARE(choices, (QStringList{"Off *", "15 min", "30 min", "60 min", "90 min"}));

        // Entry 2 is "30 min" in the list just checked; trigger() does what a click would.
        sleep->actions().at(2)->trigger();
        QCOMPARE(h.model().sleepTimer().minutes(), 30);
        QVERIFY(sleep->actions().at(2)->isChecked());
        QCOMPARE(sleep->title(), QStringLiteral("Sleep timer: 30 min left"));
        // The harness's clock moves only when told to: 30 minutes less 1 leaves 29, with no real
        // waiting.
        h.clock.advance(std::chrono::minutes(1));
        QCOMPARE(sleep->title(), QStringLiteral("Sleep timer: 29 min left"));
        // The model's language and the controller's texts are changed in two steps. The clock
        // stands still meanwhile, so the count must still be 29.
        awaitBlocking(h.model().setLanguageMode(LanguageMode::polish));
        shell.controller->updateLocalization(h.app->localizations());
        QCOMPARE(sleep->title(), QStringLiteral("Wyłącznik czasowy: zostało 29 min"));
        QCOMPARE(sleep->actions().at(0)->text(), QStringLiteral("Wyłączony"));

        sleep->actions().at(0)->trigger();
        QCOMPARE(h.model().sleepTimer().minutes(), 0);
        QCOMPARE(sleep->title(), QStringLiteral("Wyłącznik czasowy"));
    }

    void menuItemsWork() {
        AppHarness h;
        QVERIFY(h.started());
        Shell shell(h.model());
        shell.start();
        QWidget* window = shell.window.get();
        QTRY_VERIFY(window->isVisible());

        shell.item(playPause)->trigger();
        // The start may already have gone past connecting when the status is polled, so either one
        // will do.
        QTRY_VERIFY(h.model().status() == PlaybackStatus::connecting ||
                    h.model().status() == PlaybackStatus::playing);

        shell.item(volumeUp)->trigger();
        // One step up from 70%. In doubles 0.7 + 0.1 gives 0.7999999999999999, so the comparison
        // needs a tolerance.
        QTRY_VERIFY(std::abs(h.model().volume() - 0.8) < 1e-9);
        QCOMPARE(shell.item(volume)->text(), QStringLiteral("Volume 80%"));

        shell.item(mute)->trigger();
        QTRY_VERIFY(h.model().muted());
        QCOMPARE(shell.item(mute)->text(), QStringLiteral("Unmute"));

        shell.item(hide)->trigger();
        QTRY_VERIFY(!window->isVisible());
        shell.item(show)->trigger();
        QTRY_VERIFY(window->isVisible());

        shell.item(quit)->trigger();
        // The icon has to be gone as soon as trigger() returns, while the exit is waited for. The
        // list must then hold exactly one code, 0.
        QVERIFY(!shell.controller->trayIcon()->isVisible());
        QTRY_COMPARE(shell.exitCodes, QList<int>{0});
    }

    void minimizeKeyHidesToTheTray() {
        AppHarness h;
        QVERIFY(h.started());
        Shell shell(h.model());
        shell.start();
        QWidget* window = shell.window.get();
        QTRY_VERIFY(window->isVisible());
        QVERIFY(shell.controller->minimizeToTray());

        shell.controller->minimizeOrHide();
        QTRY_VERIFY(!window->isVisible());
        // Hidden and minimized are separate states in Qt; a window with the flag set would come
        // back minimized.
        QVERIFY(!window->windowState().testFlag(Qt::WindowMinimized));
        shell.item(show)->trigger();
        QTRY_VERIFY(window->isVisible());
    }

    // The way a Wayland desktop needs it, on a real server where showing a window takes a
    // round trip: the menu waits for the hidden window to come up, then opens over it.
    void leftClickWithTheWindowHiddenTheWaylandWay() {
        AppHarness h;
        QVERIFY(h.started());
        // Only the controller is told "wayland"; Qt itself keeps running on xcb.
        Shell shell(h.model(), QStringLiteral("wayland"));
        shell.start();
        QWidget* window = shell.window.get();
        // isExposed() follows the window system's events, while isVisible() changes as soon as
        // show() is called. The handle is null until the native window exists, so it is tested
        // first.
        QTRY_VERIFY(window->windowHandle() != nullptr && window->windowHandle()->isExposed());
        shell.controller->hideToTray();
        QTRY_VERIFY(!window->windowHandle()->isExposed());

        QMenu* menu = shell.controller->trayIcon()->contextMenu();
        Q_EMIT shell.controller->trayIcon()->activated(QSystemTrayIcon::Trigger);
        // No event has been processed since the click, so the menu must still be closed; the next
        // line runs the loop until the window is up and the menu follows.
        QVERIFY(!menu->isVisible());
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(window->windowHandle()->isExposed());
        // Wayland places a popup relative to a parent window, so the menu needs this one as its
        // parent.
        QCOMPARE(menu->windowHandle()->transientParent(), window->windowHandle());
        QVERIFY(window->frameGeometry().contains(menu->geometry().topLeft()));
        menu->close();
    }

    void trayOnlyModeSkipsTheTaskbar() {
        MessageCapture capture;
        AppHarness::Setup setup;
        // Stored before the harness starts, so the mode is already on when the window is first
        // shown.
        setup.stored.insert(QStringLiteral("trayOnlyMode"), true);
        AppHarness h(setup);
        QVERIFY(h.started());
        Shell shell(h.model());
        shell.start();
        QWidget* window = shell.window.get();

        // Set before the first map, and kept when the window is mapped.
        QTRY_VERIFY(window->isVisible());
        // Checked without a retry: hints that arrived after the window was shown would let it
        // flash up in the taskbar.
        QVERIFY(skipsTaskbar(window));

        // Off and on again while the window is mapped.
        awaitBlocking(shell.controller->setTrayOnlyMode(false));
        QTRY_VERIFY(!skipsTaskbar(window));
        awaitBlocking(shell.controller->setTrayOnlyMode(true));
        QTRY_VERIFY(skipsTaskbar(window));

        // A trip through the tray keeps it.
        shell.controller->hideToTray();
        QTRY_VERIFY(!window->isVisible());
        shell.controller->showWindow();
        QTRY_VERIFY(window->isVisible());
        // A window manager drops _NET_WM_STATE when a window is withdrawn, so the hints have to be
        // set again for the next showing.
        QVERIFY(skipsTaskbar(window));
        QVERIFY(unavailableLines(capture).isEmpty());
    }

private:
    // Empty when the tray is up, otherwise the reason main() found.
    QString trayProblem_;
};

// Written out instead of QTEST_MAIN because the platform has to be set before QApplication is
// built, and the tray has to be running before the first test.
int main(int argc, char** argv) {
    // The suite environment asks for offscreen; a tray needs the X server.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);

    // Stays empty only when trayer has started and a system tray has shown up within 10 s.
    QString trayProblem;
    QProcess trayer;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (program.isEmpty()) {
        trayProblem = QStringLiteral("trayer is not installed");
    } else {
        trayer.start(program, {QStringLiteral("--SetDockType"), QStringLiteral("false"),
                               QStringLiteral("--transparent"), QStringLiteral("true")});
        if (!trayer.waitForStarted(5'000)) {
            trayProblem = QStringLiteral("trayer did not start: ") + trayer.errorString();
        } else if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); },
                                    10'000)) {
            trayProblem = QStringLiteral("trayer gave no system tray within 10 s");
        }
    }

    int result = 0;
    {
        TstDesktopTray test(trayProblem);
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    // trayer does not end by itself, so it is killed and waited for. A QProcess that was never
    // started is NotRunning too and skips this.
    if (trayer.state() != QProcess::NotRunning) {
        trayer.kill();
        trayer.waitForFinished(5'000);
    }
    return result;
}

#include "tst_desktop_tray.moc"
