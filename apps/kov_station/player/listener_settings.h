#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "player/language_mode.h"
#include "player/preferences.h"
#include "player/settings_keys.h"

/// The listener's preferences store and the screen settings kept in it (show the record, play
/// on launch, the language, whether a pause keeps the last minute, track notifications). Other
/// parts read and write their own keys through it. Without a store every value is its default and
/// writes go nowhere.
class ListenerSettings : public QObject {
    Q_OBJECT
public:
    explicit ListenerSettings(std::function<std::unique_ptr<Preferences>()> openStore,
                              QObject* parent = nullptr);
    ~ListenerSettings() override;

    /// Opens the store and reads the screen settings; a store that cannot be opened is logged
    /// and the defaults hold.
    void load();

    bool showVinyl() const { return showVinyl_; }
    bool autoPlayOnLaunch() const { return autoPlayOnLaunch_; }
    LanguageMode languageMode() const { return languageMode_; }
    bool pauseKeepsLastMinute() const { return pauseKeepsLastMinute_; }
    bool trackNotifications() const { return trackNotifications_; }
    void setShowVinyl(bool value);
    void setAutoPlayOnLaunch(bool value);
    void setPauseKeepsLastMinute(bool value);
    void setTrackNotifications(bool value);
    void setLanguageMode(LanguageMode mode);

    /// The store, shared with the desktop shell; nullptr when none could be opened.
    Preferences* store() const { return store_.get(); }

    bool read(const SettingKey<bool>& setting) const;
    double read(const SettingKey<double>& setting) const;
    std::optional<QString> readString(QLatin1String key) const;
    void write(const SettingKey<bool>& setting, bool value);
    void write(const SettingKey<double>& setting, double value);
    void writeString(QLatin1String key, const QString& value);

Q_SIGNALS:
    void showVinylChanged(bool value);
    void autoPlayOnLaunchChanged(bool value);
    void languageModeChanged(LanguageMode mode);
    void pauseKeepsLastMinuteChanged(bool value);
    void trackNotificationsChanged(bool value);

private:
    std::function<std::unique_ptr<Preferences>()> openStore_;
    std::unique_ptr<Preferences> store_;
    bool showVinyl_ = SettingsKeys::showVinyl.fallback;
    bool autoPlayOnLaunch_ = SettingsKeys::autoPlayOnLaunch.fallback;
    LanguageMode languageMode_ = SettingsKeys::languageMode.fallback;
    bool pauseKeepsLastMinute_ = SettingsKeys::pauseKeepsLastMinute.fallback;
    bool trackNotifications_ = SettingsKeys::trackNotifications.fallback;
};
