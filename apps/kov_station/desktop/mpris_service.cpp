#include "mpris_service.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>

#include "mpris_player_adaptor.h"
#include "mpris_root_adaptor.h"
#include "player/player_model.h"

namespace {

void logUnavailable(const QString& reason) {
    qWarning().noquote() << QStringLiteral("[desktop] media keys unavailable: ") + reason;
}

QString reasonOf(const QDBusError& error, const QString& fallback) {
    return error.isValid() && !error.message().isEmpty()
               ? fallback + QStringLiteral(" (") + error.message() + QLatin1Char(')')
               : fallback;
}

}  // namespace

MprisService::MprisService(PlayerModel& model, NativeChannel& channel, std::function<void()> raise,
                           std::function<void()> quit, QObject* parent)
    : QObject(parent), model_(model) {
    // Owned by this object, which is what the bus exports.
    new MprisRootAdaptor(this, std::move(raise), std::move(quit));
    new MprisPlayerAdaptor(this, model, channel);
    // One property per topic. Status and metadata are coarser for a client than the model's
    // topics (connecting and playing both read "Playing"; a cover lookup that found nothing
    // changes no field), so those two are compared with what was last announced.
    connect(&model_.playback(), &PlaybackController::statusChanged, this, [this] {
        const QString status = MprisPlayerAdaptor::playbackStatusFor(model_);
        if (status != sentStatus_) {
            sentStatus_ = status;
            announce(QStringLiteral("PlaybackStatus"), status);
        }
    });
    connect(&model_.playback(), &PlaybackController::volumeChanged, this,
            [this](double volume) { announce(QStringLiteral("Volume"), volume); });
    connect(&model_.audible(), &AudibleNowPlaying::nowPlayingChanged, this, [this] {
        QVariantMap metadata = MprisPlayerAdaptor::metadataFor(model_);
        if (metadata != sentMetadata_) {
            sentMetadata_ = metadata;
            announce(QStringLiteral("Metadata"), metadata);
        }
    });
}

MprisService::~MprisService() {
    unregister();
}

bool MprisService::registerOn(QDBusConnection bus) {
    unregister();
    const QString path = QString::fromLatin1(objectPath);
    const QString name = QString::fromLatin1(serviceName);
    if (!bus.isConnected()) {
        logUnavailable(reasonOf(bus.lastError(), QStringLiteral("no session bus")));
        return false;
    }
    if (!bus.registerObject(path, this, QDBusConnection::ExportAdaptors)) {
        logUnavailable(reasonOf(bus.lastError(), QStringLiteral("cannot export %1").arg(path)));
        return false;
    }
    if (!bus.registerService(name)) {
        logUnavailable(reasonOf(bus.lastError(), QStringLiteral("%1 is taken").arg(name)));
        bus.unregisterObject(path);
        return false;
    }
    bus_ = bus;
    // What a client reads from now on is what later changes are measured against.
    sentStatus_ = MprisPlayerAdaptor::playbackStatusFor(model_);
    sentMetadata_ = MprisPlayerAdaptor::metadataFor(model_);
    return true;
}

void MprisService::unregister() {
    if (!bus_) {
        return;
    }
    bus_->unregisterService(QString::fromLatin1(serviceName));
    bus_->unregisterObject(QString::fromLatin1(objectPath));
    bus_.reset();
}

void MprisService::announce(const QString& property, const QVariant& value) {
    // Adaptors do not announce property changes themselves; clients only learn of them here.
    if (!bus_) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(objectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal.setArguments({QString::fromLatin1(MprisPlayerAdaptor::interfaceName),
                         QVariantMap{{property, value}}, QStringList()});
    bus_->send(signal);
}
