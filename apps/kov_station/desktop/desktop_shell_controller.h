#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>

class PlayerModel;

/// Connects the player to the desktop: window operations for the custom title bar and, later,
/// the tray. For now the window operations are accepted and do nothing, so the screens can be
/// wired to the final interface.
class DesktopShellController : public QObject {
    Q_OBJECT
public:
    explicit DesktopShellController(PlayerModel& model, QObject* parent = nullptr);

    void showWindow();
    void hideToTray();
    void minimizeOrHide();
    void toggleMaximize();
    void startDragging();
    void quit();

    /// Store and apply the two desktop settings, then notify.
    QCoro::Task<> setMinimizeToTray(bool value);
    QCoro::Task<> setTrayOnlyMode(bool value);

    bool minimizeToTray() const { return minimizeToTray_; }
    bool trayOnlyMode() const { return trayOnlyMode_; }
    bool isTrayAvailable() const { return isTrayAvailable_; }

Q_SIGNALS:
    void changed();

private:
    PlayerModel& model_;
    bool minimizeToTray_ = true;
    bool trayOnlyMode_ = false;
    bool isTrayAvailable_ = false;
};
