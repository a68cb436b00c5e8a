#pragma once

#include <QString>
#include <memory>

class QLocale;
class QObject;
class QTranslator;

/// Every user-visible text of the application, in one language. The English texts are written
/// in app_localizations.cpp; other languages come from the translation compiled into the
/// resources (:/i18n/kov_station_<locale>.qm), read by a translator this provider owns and never
/// installs, so several languages can live side by side and Qt's own texts are left alone.
/// Texts with parameters are functions of them.
class AppLocalizations final {
public:
    ~AppLocalizations();

    AppLocalizations(const AppLocalizations&) = delete;
    AppLocalizations& operator=(const AppLocalizations&) = delete;

    /// "en" or "pl"; dates in the history list are formatted with it.
    QString localeName() const { return localeName_; }

    /// The provider of the nearest LocalizationScope among `object` and its ancestors, or
    /// nullptr when none of them is one.
    static const AppLocalizations* of(const QObject* object);

    // The English wording of each text is in app_localizations.cpp, the others in the .ts files.

    // Application
    QString appTitle() const;

    // Title bar
    QString playStreamTooltip() const;
    QString pauseStreamTooltip() const;
    QString liveEdgeTooltip() const;
    QString secondsBehindLive(int seconds) const;
    QString bufferedSeconds(int seconds) const;
    QString backToLiveTooltip() const;
    QString secondsBehindLiveShort(int seconds) const;
    QString volumeKnobLabel() const;
    QString volumeKnobTooltip(int percent) const;
    QString qualityHighCaption() const;
    QString qualityNormalCaption() const;
    QString qualityCaption() const;
    QString highQualityTooltip() const;
    QString normalQualityTooltip() const;
    QString streamLabel() const;
    QString sourceLabel() const;
    QString statusLabel() const;
    QString readyStatus() const;
    QString readyBehindLiveStatus(int seconds) const;
    QString connectingStatus(const QString& label) const;
    QString playingStatus() const;
    QString bufferingStatus(const QString& label) const;
    QString reconnectingStatus(const QString& label) const;
    QString waitingForNetworkStatus() const;
    QString pausedStatus() const;
    QString pausedBehindLiveStatus(int seconds) const;
    QString settingsCaption() const;
    QString openSettingsTooltip() const;
    QString closeSettingsTooltip() const;
    QString minimizeCaption() const;
    QString hideToTrayTooltip() const;
    QString maximizeCaption() const;
    QString maximizeTooltip() const;
    QString quitCaption() const;
    QString quitTooltip() const;

    // Tray menu
    QString trayPlay() const;
    QString trayPause() const;
    QString trayVolume(int percent) const;
    QString trayVolumeUp() const;
    QString trayVolumeDown() const;
    QString trayMute() const;
    QString trayUnmute() const;
    QString trayShow() const;
    QString trayHide() const;
    QString trayQuit() const;
    QString traySleepTimer() const;
    QString traySleepTimerLeft(int minutes) const;

    // Now playing
    QString stationName() const;
    QString stationSlogan() const;
    QString likeSongTooltip() const;
    QString unlikeSongTooltip() const;
    QString fromTrackStart() const;
    QString fromTrackStartTooltip(int seconds) const;
    // The menu of a track (now playing and history tiles)
    QString copyArtistAndTitle() const;
    QString searchOnMusicBrainz() const;

    // History
    QString searchHistoryHint() const;
    QString recentlyPlayedHeader() const;
    QString searchResultsHeader() const;
    QString unknownArtist() const;
    QString noMatches() const;
    QString noTracksYet() const;

    // Settings
    QString settingsTitle() const;
    QString languageSection() const;
    QString languageSystem() const;
    QString languageEnglish() const;
    QString languagePolish() const;
    QString desktopBehaviorSection() const;
    QString minimizeToTrayLabel() const;
    QString trayOnlyLabel() const;
    QString trayOnlyAvailableHint() const;
    QString trackNotificationsLabel() const;
    QString trayUnavailableHint() const;
    QString playbackBehaviorSection() const;
    QString autoPlayLabel() const;
    QString autoPlayHint() const;
    QString pauseKeepsLastMinuteLabel() const;
    QString sleepTimerLabel() const;
    QString sleepTimerOff() const;
    QString sleepTimerMinutes(int minutes) const;
    QString clearHistoryButton() const;
    QString exportAllPlaysButton() const;
    QString exportSearchResultsButton() const;
    QString exportHistoryDialogTitle() const;
    QString csvFileFilter() const;
    QString jsonFileFilter() const;
    QString historyExported(const QString& path) const;
    QString historyExportFailed(const QString& reason) const;
    QString versionSection() const;
    QString unknownVersion() const;

    // Clear-history dialog
    QString clearHistoryTitle() const;
    QString clearHistoryMessage() const;
    QString confirmDeleteHistoryPrompt(const QString& word) const;
    QString confirmWord() const;
    QString cancelButton() const;
    QString clearHistoryConfirmButton() const;

    /// A provider for `localeName` whose texts come from the compiled translation at `qmPath`;
    /// an empty path means the English texts of the source. When the file cannot be loaded the
    /// failure is logged and the English texts are used.
    static std::unique_ptr<AppLocalizations> fromTranslation(const QString& localeName,
                                                             const QString& qmPath);

private:
    AppLocalizations(QString localeName, std::unique_ptr<QTranslator> translator);

    /// The text for `sourceText` (English) in this provider's language; same arguments as
    /// QCoreApplication::translate(), so lupdate collects every call.
    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr) const;

    QString localeName_;
    std::unique_ptr<QTranslator> translator_;
};

/// A new provider for the language of `locale` (region and script do not matter).
/// Throws UnsupportedLocaleError for any language other than English and Polish.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale);
