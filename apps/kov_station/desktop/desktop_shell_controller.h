#pragma once

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/dock_icon.h"
#include "ui/desktop_settings.h"

class AppLocalizations;
class PlayerModel;
class Preferences;
class QAction;
class QMenu;

/// Connects the player to the desktop: styles the main window, keeps an icon with a context
/// menu in the system tray, carries the window operations of the custom title bar and the two
/// desktop settings (minimize to tray, tray-only mode). Emits changed() when a setting changes.
class DesktopShellController : public DesktopSettings {
    Q_OBJECT
public:
    /// The desktop as the controller sees it; the defaults are the real program's.
    struct Options {
        /// The application's main window; none by default (the player screen passes its own).
        std::function<QWidget*()> mainWindow = [] { return nullptr; };
        /// Whether the desktop offers a tray.
        std::function<bool()> trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
        /// Ends the process with the given code.
        std::function<void(int)> exitProcess = [](int code) { QCoreApplication::exit(code); };
        /// Shows or hides the application's taskbar/dock entry; throws when it cannot.
        std::function<void(QWidget*, bool)> setDockIconVisible = &DockIcon::setVisible;
        /// The windowing system's name as Qt reports it ("xcb", "wayland", ...).
        std::function<QString()> platformName = &QGuiApplication::platformName;
        /// How long a left click on the tray icon waits for a hidden window to be shown before
        /// it gives up opening the menu over it.
        std::chrono::milliseconds trayMenuWait{1000};
    };

    explicit DesktopShellController(PlayerModel& model, QObject* parent = nullptr);
    DesktopShellController(PlayerModel& model, QObject* parent, Options options);
    ~DesktopShellController() override;

    /// Reads the settings, styles the window, sets up the tray, applies tray-only mode, then
    /// shows the window and notifies.
    QCoro::Task<> init();
    /// Keeps the texts of the current language and relabels the window, tooltip and menu.
    void updateLocalization(const AppLocalizations* localizations);
    /// Releases the menu, the tray icon and the model listener; the window stays as it is.
    void dispose();

    void showWindow();
    /// Hides the window, or minimizes it when there is no tray to bring it back from.
    void hideToTray();
    void minimizeOrHide();
    void toggleMaximize();
    void startDragging();
    /// Ends the process with code 0 on the next event-loop turn; later calls do nothing.
    void quit();

    /// Store and apply the two desktop settings, then notify. A write the disk refuses still
    /// applies for this run; the store logs it once per key.
    QCoro::Task<> setMinimizeToTray(bool value) override;
    QCoro::Task<> setTrayOnlyMode(bool value) override;

    bool minimizeToTray() const override { return minimizeToTray_; }
    bool trayOnlyMode() const override { return trayOnlyMode_; }
    bool isTrayAvailable() const override { return isTrayAvailable_; }

    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    /// Play/pause, volume, volume up, volume down, mute, show, hide, quit; empty without a tray.
    const QList<QAction*>& menuItems() const { return menuItems_; }
    QWidget* window() const { return window_; }
    bool isDisposed() const { return disposed_; }
    bool isQuitting() const { return quitting_; }

private:
    void releaseMemoryWhileHidden();
    void setupTray();
    void refreshTrayMenuLabels();
    void openTrayMenu();
    void popUpTrayMenuOverWindow();
    void applyTrayOnlyMode();
    void releaseTray();
    QAction* addItem(const std::function<void()>& onTriggered);
    const AppLocalizations& texts() const;

    PlayerModel& model_;
    Options options_;
    Preferences* preferences_ = nullptr;
    QPointer<QWidget> window_;
    QSystemTrayIcon* trayIcon_ = nullptr;
    std::optional<QIcon> trayImage_;
    std::unique_ptr<QMenu> trayMenu_;
    /// The sleep timer's choices, off first; its title says the time left.
    std::unique_ptr<QMenu> sleepMenu_;
    QList<QAction*> sleepItems_;
    QList<QAction*> menuItems_;
    QAction* playPauseItem_ = nullptr;
    QAction* volumeItem_ = nullptr;
    QAction* volumeUpItem_ = nullptr;
    QAction* volumeDownItem_ = nullptr;
    QAction* muteItem_ = nullptr;
    QAction* showItem_ = nullptr;
    QAction* hideItem_ = nullptr;
    QAction* quitItem_ = nullptr;
    /// A copy in the screen's language: the screen's own provider may be replaced at any time.
    std::unique_ptr<AppLocalizations> localizations_;
    std::unique_ptr<AppLocalizations> english_;
    QList<QMetaObject::Connection> labelListeners_;
    bool disposed_ = false;
    bool quitting_ = false;
    bool minimizeToTray_ = true;
    bool trayOnlyMode_ = false;
    bool isTrayAvailable_ = false;
};
