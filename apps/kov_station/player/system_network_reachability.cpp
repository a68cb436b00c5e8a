/*
 * Takes an initial online flag from Qt's reachability backend, then follows its signal and passes
 * on only changes of the flag.
 */
#include "player/system_network_reachability.h"

#include <QDebug>
#include <QNetworkInformation>

#include "text/remote_text.h"

namespace {

// Unknown counts as reachable too, so a backend that cannot tell does not put the player offline.
bool reachable(QNetworkInformation::Reachability reachability) {
    return reachability != QNetworkInformation::Reachability::Disconnected;
}

}  // namespace

SystemNetworkReachability::SystemNetworkReachability(QObject* parent)
    : NetworkReachability(parent) {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        qInfo().noquote() << "[player] no network reachability backend";
        return;
    }
    const QNetworkInformation* info = QNetworkInformation::instance();
    // Set without a signal, since nobody can have connected to this object during its
    // construction.
    online_ = reachable(info->reachability());
    qInfo().noquote() << QStringLiteral("[player] network reachability backend=%1 online=%2")
                             .arg(logSafe(info->backendName()),
                                  online_ ? QStringLiteral("true") : QStringLiteral("false"));
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                setOnline(reachable(reachability));
            });
}

void SystemNetworkReachability::setOnline(bool online) {
    // Local to Online changes the backend's state but not the flag, so nothing is emitted.
    if (online == online_) {
        return;
    }
    online_ = online;
    Q_EMIT onlineChanged(online_);
}
