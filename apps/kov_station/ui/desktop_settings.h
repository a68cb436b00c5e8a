#pragma once
#include <qcoro/qcorotask.h>
#include <QObject>

/// The desktop's own two settings as the settings panel shows them, and whether there is a tray
/// to hide into. The desktop shell keeps them; the panel only reads and asks.
class DesktopSettings : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool minimizeToTray() const = 0;
    virtual bool trayOnlyMode() const = 0;
    virtual bool isTrayAvailable() const = 0;
    /// Store and apply the setting, then emit changed().
    virtual QCoro::Task<> setMinimizeToTray(bool value) = 0;
    virtual QCoro::Task<> setTrayOnlyMode(bool value) = 0;

Q_SIGNALS:
    void changed();
};
