#include "desktop/desktop_shell_controller.h"

DesktopShellController::DesktopShellController(PlayerModel& model, QObject* parent)
    : QObject(parent), model_(model) {}

void DesktopShellController::showWindow() {}
void DesktopShellController::hideToTray() {}
void DesktopShellController::minimizeOrHide() {}
void DesktopShellController::toggleMaximize() {}
void DesktopShellController::startDragging() {}
void DesktopShellController::quit() {}

QCoro::Task<> DesktopShellController::setMinimizeToTray(bool value) {
    minimizeToTray_ = value;
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> DesktopShellController::setTrayOnlyMode(bool value) {
    trayOnlyMode_ = value;
    Q_EMIT changed();
    co_return;
}
