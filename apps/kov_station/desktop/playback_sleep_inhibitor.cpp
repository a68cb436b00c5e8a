/*
 * Holds a login manager sleep lock for as long as the playback status calls for one. Each status
 * change goes through wantsLock() to take(), which asks for the lock without blocking, or to
 * release(), which closes the descriptor. The answer comes later from the event loop, so wanted_
 * carries the latest wish to that point and pending_ keeps a second request from starting
 * meanwhile. A refusal stays in refused_ until a status that does not want the lock clears it.
 */
#include "playback_sleep_inhibitor.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

#include "player/playback_controller.h"
#include "text/remote_text.h"

PlaybackSleepInhibitor::PlaybackSleepInhibitor(PlaybackController& playback, QDBusConnection bus,
                                               QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    busAvailable_ = bus_.isConnected();
    if (!busAvailable_) {
        const QDBusError error = bus_.lastError();
        const QString detail =
            error.isValid() && !error.message().isEmpty()
                ? QStringLiteral(" (") + logSafe(error.message()) + QLatin1Char(')')
                : QString();
        qWarning().noquote() << QStringLiteral(
                                    "[desktop] sleep not held off while playing: no system bus") +
                                    detail;
        return;
    }
    connect(&playback, &PlaybackController::statusChanged, this,
            &PlaybackSleepInhibitor::onStatusChanged);
    // The connection sees only later changes, so a player that is already playing at this point
    // has to be picked up by hand.
    onStatusChanged(playback.status());
}

PlaybackSleepInhibitor::~PlaybackSleepInhibitor() {
    release();
}

bool PlaybackSleepInhibitor::wantsLock(PlaybackStatus status, bool held) {
    switch (status) {
        case PlaybackStatus::playing:
        case PlaybackStatus::buffering:
            return true;
        case PlaybackStatus::reconnecting:
            // Keeps a lock but never starts one: a reconnect after sound stays locked, a reconnect
            // with nothing held or asked for stays without.
            return held;
        case PlaybackStatus::idle:
        case PlaybackStatus::connecting:
        case PlaybackStatus::waitingForNetwork:
        case PlaybackStatus::paused:
            return false;
    }
    return false;
}

void PlaybackSleepInhibitor::onStatusChanged(PlaybackStatus status) {
    // A request in flight counts as held. Otherwise playing followed at once by reconnecting would
    // drop the wish, and the lock would be given back on arrival.
    wanted_ = wantsLock(status, isHeld() || pending_);
    if (wanted_) {
        take();
    } else {
        refused_ = false;
        release();
    }
}

void PlaybackSleepInhibitor::take() {
    if (isHeld() || pending_ || refused_) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
        QString::fromLatin1(interfaceName), QStringLiteral("Inhibit"));
    // The arguments are what to inhibit, who asks, why, and the mode; "block" holds sleep off
    // until the descriptor closes, where "delay" would only postpone it.
    call << QStringLiteral("sleep") << QStringLiteral("KOV Station")
         << QStringLiteral("Playing Radio KOV") << QStringLiteral("block");
    pending_ = true;
    // As a child of this object the watcher dies with it, so the handler cannot run on a destroyed
    // inhibitor.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                pending_ = false;
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
                if (reply.isError()) {
                    refused_ = true;
                    qWarning().noquote() << QStringLiteral("[desktop] sleep lock refused: %1 (%2)")
                                                .arg(logSafe(reply.error().name()),
                                                     logSafe(reply.error().message()));
                    return;
                }
                if (!reply.value().isValid()) {
                    refused_ = true;
                    qWarning().noquote()
                        << QStringLiteral("[desktop] sleep lock refused: no descriptor returned");
                    return;
                }
                if (!wanted_) {
                    // The sound stopped while the call was on its way: the descriptor closes
                    // here, which gives the lock straight back.
                    qInfo().noquote() << QStringLiteral(
                        "[desktop] sleep lock released: playback stopped before it was taken");
                    return;
                }
                // Copies share one descriptor, so it stays open after the reply is gone.
                lock_ = reply.value();
                qInfo().noquote() << QStringLiteral("[desktop] sleep lock taken while playing");
            });
}

void PlaybackSleepInhibitor::release() {
    // A status change does not cancel a pending request: wanted_ is already false by then, and the
    // answer's handler lets the descriptor go.
    if (!isHeld()) {
        return;
    }
    lock_ = QDBusUnixFileDescriptor();
    qInfo().noquote() << QStringLiteral("[desktop] sleep lock released");
}
