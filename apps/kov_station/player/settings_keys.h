#pragma once
#include <QLatin1String>

#include "player/language_mode.h"

/// A stored preference: its key in the store and the value that holds while none is stored.
template <typename T>
struct SettingKey {
    QLatin1String key;
    T fallback;
};

/// Every key of the listener's preferences store, with its default. The store's file keeps
/// these names: changing one forgets what listeners chose.
namespace SettingsKeys {
inline constexpr SettingKey<bool> highQuality{QLatin1String("highQuality"), false};
inline constexpr SettingKey<double> volume{QLatin1String("volume"), 0.7};
inline constexpr SettingKey<bool> muted{QLatin1String("muted"), false};
inline constexpr SettingKey<double> rewindDelaySeconds{QLatin1String("rewindDelaySeconds"), 0.0};
inline constexpr SettingKey<bool> rewindFollowsBuffer{QLatin1String("rewindFollowsBuffer"), true};
/// The endpoint that last played; none stored: the first of the quality's order.
inline constexpr QLatin1String lastEndpointId{"lastEndpointId"};
inline constexpr SettingKey<bool> autoPlayOnLaunch{QLatin1String("autoPlayOnLaunch"), false};
inline constexpr SettingKey<bool> showVinyl{QLatin1String("showVinyl"), true};
/// A pause keeps the download and the minute held, so that play resumes where it paused.
inline constexpr SettingKey<bool> pauseKeepsLastMinute{QLatin1String("pauseKeepsLastMinute"),
                                                       false};
inline constexpr SettingKey<LanguageMode> languageMode{QLatin1String("languageMode"),
                                                       LanguageMode::system};
/// The desktop's own two, read and written by the desktop shell.
inline constexpr SettingKey<bool> minimizeToTray{QLatin1String("minimizeToTray"), true};
inline constexpr SettingKey<bool> trayOnlyMode{QLatin1String("trayOnlyMode"), false};
/// A desktop notification for each new track heard.
inline constexpr SettingKey<bool> trackNotifications{QLatin1String("trackNotifications"), false};
}  // namespace SettingsKeys
