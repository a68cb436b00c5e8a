#pragma once
#include <QObject>

/// The system's suspend and resume as playback hears of them. The program's source listens to
/// the login manager on the system bus (desktop/); tests emit the signals themselves.
class SystemSleep : public QObject {
    Q_OBJECT
public:
    ~SystemSleep() override = default;

Q_SIGNALS:
    /// The system is about to suspend: the connection will not survive it.
    void aboutToSleep();
    /// The system has resumed.
    void wokeUp();

protected:
    explicit SystemSleep(QObject* parent = nullptr) : QObject(parent) {}
};
