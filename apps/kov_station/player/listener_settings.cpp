/*
 * Holds the screen settings in members and keeps them in a preferences store got from the opener
 * given at construction. load() fills the members from the store, or from the fallbacks, and then
 * signals. A setter changes its member first, then writes, then signals, so a slot that calls the
 * getter sees the new value. The read and write helpers test for a store themselves, which lets
 * load() and the setters run the same way without one.
 */
#include "player/listener_settings.h"

#include "diagnostics/error_report.h"

ListenerSettings::ListenerSettings(std::function<std::unique_ptr<Preferences>()> openStore,
                                   QObject* parent)
    : QObject(parent), openStore_(std::move(openStore)) {}

ListenerSettings::~ListenerSettings() = default;

void ListenerSettings::load() {
    try {
        // An opener that throws leaves store_ unassigned, so on a first load the reads below give
        // the fallbacks.
        store_ = openStore_ ? openStore_() : nullptr;
    } catch (...) {
        ErrorReport::fromException(std::current_exception())
            .log(QStringLiteral("[preferences] store unavailable; settings will not be kept: "));
    }
    autoPlayOnLaunch_ = read(SettingsKeys::autoPlayOnLaunch);
    showVinyl_ = read(SettingsKeys::showVinyl);
    pauseKeepsLastMinute_ = read(SettingsKeys::pauseKeepsLastMinute);
    trackNotifications_ = read(SettingsKeys::trackNotifications);
    // A language this program does not know follows the system, as the window does.
    languageMode_ =
        languageModeFromName(readString(SettingsKeys::languageMode.key).value_or(QString()))
            .value_or(SettingsKeys::languageMode.fallback);
    // Signalled after the last member is set, and even when nothing changed: a slot that reads a
    // second setting finds its loaded value.
    Q_EMIT autoPlayOnLaunchChanged(autoPlayOnLaunch_);
    Q_EMIT showVinylChanged(showVinyl_);
    Q_EMIT languageModeChanged(languageMode_);
    Q_EMIT pauseKeepsLastMinuteChanged(pauseKeepsLastMinute_);
    Q_EMIT trackNotificationsChanged(trackNotifications_);
}

void ListenerSettings::setShowVinyl(bool value) {
    showVinyl_ = value;
    write(SettingsKeys::showVinyl, value);
    Q_EMIT showVinylChanged(value);
}

void ListenerSettings::setAutoPlayOnLaunch(bool value) {
    autoPlayOnLaunch_ = value;
    write(SettingsKeys::autoPlayOnLaunch, value);
    Q_EMIT autoPlayOnLaunchChanged(value);
}

void ListenerSettings::setPauseKeepsLastMinute(bool value) {
    pauseKeepsLastMinute_ = value;
    write(SettingsKeys::pauseKeepsLastMinute, value);
    Q_EMIT pauseKeepsLastMinuteChanged(value);
}

void ListenerSettings::setTrackNotifications(bool value) {
    trackNotifications_ = value;
    write(SettingsKeys::trackNotifications, value);
    Q_EMIT trackNotificationsChanged(value);
}

void ListenerSettings::setLanguageMode(LanguageMode mode) {
    // Choosing the current mode again neither writes nor signals, unlike the bool setters above,
    // which do both on every call.
    if (mode == languageMode_) {
        return;
    }
    languageMode_ = mode;
    writeString(SettingsKeys::languageMode.key, languageModeName(mode));
    Q_EMIT languageModeChanged(mode);
}

bool ListenerSettings::read(const SettingKey<bool>& setting) const {
    // The fallback covers two cases: no store, and a store with no value for the key.
    return store_ ? store_->readBool(setting.key).value_or(setting.fallback) : setting.fallback;
}

double ListenerSettings::read(const SettingKey<double>& setting) const {
    return store_ ? store_->readDouble(setting.key).value_or(setting.fallback) : setting.fallback;
}

std::optional<QString> ListenerSettings::readString(QLatin1String key) const {
    return store_ ? store_->readString(key) : std::nullopt;
}

void ListenerSettings::write(const SettingKey<bool>& setting, bool value) {
    // Without a store the value lasts as long as the member that holds it.
    if (store_) {
        store_->writeBool(setting.key, value);
    }
}

void ListenerSettings::write(const SettingKey<double>& setting, double value) {
    if (store_) {
        store_->writeDouble(setting.key, value);
    }
}

void ListenerSettings::writeString(QLatin1String key, const QString& value) {
    if (store_) {
        store_->writeString(key, value);
    }
}
