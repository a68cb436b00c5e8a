#pragma once

#include <QString>
#include <memory>

class QLocale;
class QObject;

/// Every user-visible text of the application, in one language. Texts with parameters are
/// functions of them; the provider holds nothing but its locale name.
class AppLocalizations {
public:
    virtual ~AppLocalizations();

    AppLocalizations(const AppLocalizations&) = delete;
    AppLocalizations& operator=(const AppLocalizations&) = delete;

    /// "en" or "pl"; dates in the history list are formatted with it.
    QString localeName() const { return localeName_; }

    /// The provider of the nearest LocalizationScope among `object` and its ancestors, or
    /// nullptr when none of them is one.
    static const AppLocalizations* of(const QObject* object);

    // Application
    /// "KOV Station"
    virtual QString appTitle() const = 0;

    // Title bar
    /// "Play stream"
    virtual QString playStreamTooltip() const = 0;
    /// "Pause stream"
    virtual QString pauseStreamTooltip() const = 0;
    /// "Live edge"
    virtual QString liveEdgeTooltip() const = 0;
    /// "<seconds>s behind live"
    virtual QString secondsBehindLive(int seconds) const = 0;
    /// "(<seconds>s buffered)"
    virtual QString bufferedSeconds(int seconds) const = 0;
    /// "Volume knob"
    virtual QString volumeKnobLabel() const = 0;
    /// "Volume, current level <percent>%"
    virtual QString volumeKnobTooltip(int percent) const = 0;
    /// "HIGH"
    virtual QString qualityHighCaption() const = 0;
    /// "NRML"
    virtual QString qualityNormalCaption() const = 0;
    /// "QLTY"
    virtual QString qualityCaption() const = 0;
    /// "High quality"
    virtual QString highQualityTooltip() const = 0;
    /// "Normal quality"
    virtual QString normalQualityTooltip() const = 0;
    /// "Stream"
    virtual QString streamLabel() const = 0;
    /// "Source"
    virtual QString sourceLabel() const = 0;
    /// "Status"
    virtual QString statusLabel() const = 0;
    /// "Ready"
    virtual QString readyStatus() const = 0;
    /// "Ready <seconds>s behind live"
    virtual QString readyBehindLiveStatus(int seconds) const = 0;
    /// "Connecting to <label>"
    virtual QString connectingStatus(const QString& label) const = 0;
    /// "Playing"
    virtual QString playingStatus() const = 0;
    /// "Buffering <label>"
    virtual QString bufferingStatus(const QString& label) const = 0;
    /// "Reconnecting via <label>"
    virtual QString reconnectingStatus(const QString& label) const = 0;
    /// "SET"
    virtual QString settingsCaption() const = 0;
    /// "Open settings"
    virtual QString openSettingsTooltip() const = 0;
    /// "Close settings"
    virtual QString closeSettingsTooltip() const = 0;
    /// "MIN"
    virtual QString minimizeCaption() const = 0;
    /// "Hide to tray"
    virtual QString hideToTrayTooltip() const = 0;
    /// "MAX"
    virtual QString maximizeCaption() const = 0;
    /// "Maximize"
    virtual QString maximizeTooltip() const = 0;
    /// "OFF"
    virtual QString quitCaption() const = 0;
    /// "Quit"
    virtual QString quitTooltip() const = 0;

    // Tray menu
    /// "Play"
    virtual QString trayPlay() const = 0;
    /// "Pause"
    virtual QString trayPause() const = 0;
    /// "Volume <percent>%"
    virtual QString trayVolume(int percent) const = 0;
    /// "Volume up"
    virtual QString trayVolumeUp() const = 0;
    /// "Volume down"
    virtual QString trayVolumeDown() const = 0;
    /// "Mute"
    virtual QString trayMute() const = 0;
    /// "Unmute"
    virtual QString trayUnmute() const = 0;
    /// "Show KOV Station"
    virtual QString trayShow() const = 0;
    /// "Hide to tray"
    virtual QString trayHide() const = 0;
    /// "Quit"
    virtual QString trayQuit() const = 0;

    // Now playing
    /// "Radio KOV"
    virtual QString stationName() const = 0;
    /// "In good taste"
    virtual QString stationSlogan() const = 0;
    /// "Like song"
    virtual QString likeSongTooltip() const = 0;
    /// "Unlike song"
    virtual QString unlikeSongTooltip() const = 0;

    // History
    /// "Search artist, title, metadata..."
    virtual QString searchHistoryHint() const = 0;
    /// "Recently played"
    virtual QString recentlyPlayedHeader() const = 0;
    /// "Search results"
    virtual QString searchResultsHeader() const = 0;
    /// "Unknown artist"
    virtual QString unknownArtist() const = 0;
    /// "No matches."
    virtual QString noMatches() const = 0;
    /// "No tracks yet."
    virtual QString noTracksYet() const = 0;

    // Settings
    /// "Settings"
    virtual QString settingsTitle() const = 0;
    /// "Language"
    virtual QString languageSection() const = 0;
    /// "System"
    virtual QString languageSystem() const = 0;
    /// "English"
    virtual QString languageEnglish() const = 0;
    /// "Polish"
    virtual QString languagePolish() const = 0;
    /// "Desktop behavior"
    virtual QString desktopBehaviorSection() const = 0;
    /// "Minimize to tray"
    virtual QString minimizeToTrayLabel() const = 0;
    /// "Tray-only app icon"
    virtual QString trayOnlyLabel() const = 0;
    /// "Keep playback reachable from the tray."
    virtual QString trayOnlyAvailableHint() const = 0;
    /// "Tray is not available on this desktop."
    virtual QString trayUnavailableHint() const = 0;
    /// "Playback behavior"
    virtual QString playbackBehaviorSection() const = 0;
    /// "Auto play on launch"
    virtual QString autoPlayLabel() const = 0;
    /// "Start the stream automatically when the app opens."
    virtual QString autoPlayHint() const = 0;
    /// "Clear history"
    virtual QString clearHistoryButton() const = 0;
    /// "Version"
    virtual QString versionSection() const = 0;
    /// "unknown"
    virtual QString unknownVersion() const = 0;

    // Clear-history dialog
    /// "Clear history"
    virtual QString clearHistoryTitle() const = 0;
    /// "This removes all played tracks, likes, and search history from this device."
    virtual QString clearHistoryMessage() const = 0;
    /// "Type <word> to confirm."
    virtual QString confirmDeleteHistoryPrompt(const QString& word) const = 0;
    /// "DELETE"
    virtual QString confirmWord() const = 0;
    /// "Cancel"
    virtual QString cancelButton() const = 0;
    /// "Clear history"
    virtual QString clearHistoryConfirmButton() const = 0;

protected:
    explicit AppLocalizations(QString localeName);

private:
    QString localeName_;
};

/// A new provider for the language of `locale` (region and script do not matter).
/// Throws UnsupportedLocaleError for any language other than English and Polish.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale);
