/*
 * Subscribes to the login manager's sleep signal for the object's lifetime and passes each one on
 * as aboutToSleep() or wokeUp().
 */
#include "logind_system_sleep.h"

#include <QDBusError>
#include <QDebug>

#include "text/remote_text.h"

namespace {

const QString signalName = QStringLiteral("PrepareForSleep");

void logUnavailable(const QString& reason, const QDBusError& error) {
    // An invalid error or an empty message adds nothing, so the reason is logged without empty
    // brackets.
    const QString detail = error.isValid() && !error.message().isEmpty()
                               ? QStringLiteral(" (") + logSafe(error.message()) + QLatin1Char(')')
                               : QString();
    qWarning().noquote() << QStringLiteral("[desktop] sleep and wake not followed: ") + reason +
                                detail;
}

}  // namespace

LogindSystemSleep::LogindSystemSleep(QDBusConnection bus, QObject* parent)
    : SystemSleep(parent), bus_(std::move(bus)) {
    if (!bus_.isConnected()) {
        logUnavailable(QStringLiteral("no system bus"), bus_.lastError());
        return;
    }
    // SLOT() is matched as text at run time: if the slot's name or bool argument changes, this
    // still compiles but connect() returns false.
    listening_ = bus_.connect(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                              QString::fromLatin1(interfaceName), signalName, this,
                              SLOT(onPrepareForSleep(bool)));
    if (!listening_) {
        logUnavailable(QStringLiteral("cannot subscribe to %1").arg(signalName), bus_.lastError());
    }
}

LogindSystemSleep::~LogindSystemSleep() {
    if (listening_) {
        // Repeats the arguments given to connect(), since they identify the subscription to
        // remove.
        bus_.disconnect(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                        QString::fromLatin1(interfaceName), signalName, this,
                        SLOT(onPrepareForSleep(bool)));
    }
}

void LogindSystemSleep::onPrepareForSleep(bool start) {
    // logind sends true before suspending and false after resuming.
    if (start) {
        Q_EMIT aboutToSleep();
    } else {
        Q_EMIT wokeUp();
    }
}
