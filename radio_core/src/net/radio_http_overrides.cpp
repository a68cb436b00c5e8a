#include "net/radio_http_overrides.h"

#include <QMutex>

#include "config/station_config.h"
#include "net/radio_network_access_manager.h"

namespace {

struct Installed {
    QMutex mutex;
    QString userAgent = StationConfig::defaults().userAgent();
};

Installed& installed() {
    static Installed state;
    return state;
}

}  // namespace

void RadioHttpOverrides::install(const QString& userAgent) {
    QMutexLocker lock(&installed().mutex);
    installed().userAgent = userAgent;
}

QString RadioHttpOverrides::userAgent() {
    QMutexLocker lock(&installed().mutex);
    return installed().userAgent;
}

QNetworkAccessManager* RadioHttpOverrides::createClient(QObject* parent) {
    return new RadioNetworkAccessManager(userAgent().toUtf8(), parent);
}
