#include "app/desktop_features.h"

#include <QDBusConnection>
#include <memory>

#include "app/kov_station_app.h"
#include "desktop/desktop_shell_controller.h"
#include "desktop/logind_system_sleep.h"
#include "desktop/mpris_service.h"
#include "desktop/playback_sleep_inhibitor.h"
#include "desktop/track_notifier.h"
#include "ui/cover_image_loader.h"
#ifdef Q_OS_MACOS
#include "desktop/mac_media_key_bridge.h"
#endif

namespace {

#ifdef Q_OS_MACOS
// Ties the bridge's monitors to the root's life.
class MacMediaKeys final : public QObject {
public:
    MacMediaKeys(QWidget& window, NativeChannel& channel, QObject* parent)
        : QObject(parent), bridge_(window, channel) {}

private:
    MacMediaKeyBridge bridge_;
};
#endif

}  // namespace

void installDesktopFeatures(KovStationApp& root, QWidget& window, NativeChannel& channel) {
    DesktopShellController& shell = root.desktopShell();
    auto* mpris = new MprisService(
        root.model(), channel, [&shell] { shell.showWindow(); }, [&shell] { shell.quit(); }, &root);
    mpris->registerOn(QDBusConnection::sessionBus());
    new PlaybackSleepInhibitor(root.model().playback(), QDBusConnection::systemBus(), &root);
    // Its own cover loader, on the screens' disk cache: the covers of the screens live in a
    // widget.
    auto* covers = new CoverImageLoader(&root);
    new TrackNotifier(root.model().audible(), root.model().settings(),
                      QDBusConnection::sessionBus(), covers, &root);
#ifdef Q_OS_MACOS
    new MacMediaKeys(window, channel, &root);
#else
    Q_UNUSED(window);
#endif
}

PlayerModel::Parts withDesktopParts(PlayerModel::Parts parts) {
    parts.createSystemSleep = [] {
        return std::make_unique<LogindSystemSleep>(QDBusConnection::systemBus());
    };
    return parts;
}
