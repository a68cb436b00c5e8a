#include "l10n/app_localizations.h"

#include <QDebug>
#include <QLocale>
#include <QObject>
#include <QTranslator>
#include <utility>

#include "l10n/localization_scope.h"
#include "l10n/unsupported_locale_error.h"

AppLocalizations::AppLocalizations(QString localeName, std::unique_ptr<QTranslator> translator)
    : localeName_(std::move(localeName)), translator_(std::move(translator)) {}

AppLocalizations::~AppLocalizations() = default;

std::unique_ptr<AppLocalizations> AppLocalizations::fromTranslation(const QString& localeName,
                                                                    const QString& qmPath) {
    auto translator = std::make_unique<QTranslator>();
    if (!qmPath.isEmpty() && !translator->load(qmPath)) {
        qWarning().noquote() << QStringLiteral(
                                    "[l10n] cannot load the %1 texts from %2; "
                                    "showing the English texts")
                                    .arg(localeName, qmPath);
    }
    // The constructor is private: every provider comes from here.
    return std::unique_ptr<AppLocalizations>(
        new AppLocalizations(localeName, std::move(translator)));
}

const AppLocalizations* AppLocalizations::of(const QObject* object) {
    for (; object != nullptr; object = object->parent()) {
        // Scopes are QObjects that also implement the interface, hence the cross-cast.
        if (const auto* scope = dynamic_cast<const LocalizationScope*>(object)) {
            return scope->localizations();
        }
    }
    return nullptr;
}

QString AppLocalizations::translate(const char* context, const char* sourceText,
                                    const char* disambiguation) const {
    if (!translator_->isEmpty()) {
        QString text = translator_->translate(context, sourceText, disambiguation);
        if (!text.isEmpty()) {
            return text;
        }
        qWarning().noquote() << QStringLiteral("[l10n] no %1 text for %2 \"%3\"")
                                    .arg(localeName_, QString::fromLatin1(context),
                                         QString::fromUtf8(sourceText));
    }
    return QString::fromUtf8(sourceText);
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale) {
    switch (locale.language()) {
        case QLocale::English:
            return AppLocalizations::fromTranslation(QStringLiteral("en"), QString());
        case QLocale::Polish:
            return AppLocalizations::fromTranslation(QStringLiteral("pl"),
                                                     QStringLiteral(":/i18n/kov_station_pl.qm"));
        default:
            throw UnsupportedLocaleError(locale);
    }
}

// The texts. Each English text is the source of its translations: lupdate collects every
// translate() call below into the .ts files (see HACKING.md).

QString AppLocalizations::appTitle() const {
    return translate("Application", "KOV Station");
}

QString AppLocalizations::playStreamTooltip() const {
    return translate("TitleBar", "Play stream");
}

QString AppLocalizations::pauseStreamTooltip() const {
    return translate("TitleBar", "Pause stream");
}

QString AppLocalizations::liveEdgeTooltip() const {
    return translate("TitleBar", "Live edge");
}

QString AppLocalizations::secondsBehindLive(int seconds) const {
    //: %1 is a number of seconds.
    return translate("TitleBar", "%1s behind live").arg(seconds);
}

QString AppLocalizations::bufferedSeconds(int seconds) const {
    //: %1 is a number of seconds.
    return translate("TitleBar", "(%1s buffered)").arg(seconds);
}

QString AppLocalizations::secondsBehindLiveShort(int seconds) const {
    //: How far behind live, where there is little room. %1 is a number of seconds.
    return translate("TitleBar", "\u2212%1s").arg(seconds);
}

QString AppLocalizations::backToLiveTooltip() const {
    return translate("TitleBar", "Back to live");
}

QString AppLocalizations::volumeKnobLabel() const {
    return translate("TitleBar", "Volume knob");
}

QString AppLocalizations::volumeKnobTooltip(int percent) const {
    //: %1 is the volume in percent.
    return translate("TitleBar", "Volume, current level %1%").arg(percent);
}

QString AppLocalizations::qualityHighCaption() const {
    //: Caption on a small console button: a few capital letters.
    return translate("TitleBar", "HIGH");
}

QString AppLocalizations::qualityNormalCaption() const {
    //: Caption on a small console button: a few capital letters.
    return translate("TitleBar", "NRML");
}

QString AppLocalizations::qualityCaption() const {
    //: Caption on a small console button: a few capital letters.
    return translate("TitleBar", "QLTY");
}

QString AppLocalizations::highQualityTooltip() const {
    return translate("TitleBar", "High quality");
}

QString AppLocalizations::normalQualityTooltip() const {
    return translate("TitleBar", "Normal quality");
}

QString AppLocalizations::streamLabel() const {
    return translate("TitleBar", "Stream");
}

QString AppLocalizations::sourceLabel() const {
    return translate("TitleBar", "Source");
}

QString AppLocalizations::statusLabel() const {
    return translate("TitleBar", "Status");
}

QString AppLocalizations::readyStatus() const {
    return translate("TitleBar", "Ready");
}

QString AppLocalizations::readyBehindLiveStatus(int seconds) const {
    //: %1 is a number of seconds.
    return translate("TitleBar", "Ready %1s behind live").arg(seconds);
}

QString AppLocalizations::connectingStatus(const QString& label) const {
    //: %1 is the name of the stream source.
    return translate("TitleBar", "Connecting to %1").arg(label);
}

QString AppLocalizations::playingStatus() const {
    return translate("TitleBar", "Playing");
}

QString AppLocalizations::bufferingStatus(const QString& label) const {
    //: %1 is the name of the stream source.
    return translate("TitleBar", "Buffering %1").arg(label);
}

QString AppLocalizations::reconnectingStatus(const QString& label) const {
    //: %1 is the name of the stream source.
    return translate("TitleBar", "Reconnecting via %1").arg(label);
}

QString AppLocalizations::waitingForNetworkStatus() const {
    //: The machine has no network; playback resumes when it comes back.
    return translate("TitleBar", "Waiting for network");
}

QString AppLocalizations::pausedStatus() const {
    //: Paused with the last minute kept: play resumes where it stopped.
    return translate("TitleBar", "Paused");
}

QString AppLocalizations::pausedBehindLiveStatus(int seconds) const {
    //: Paused with the last minute kept, that far behind live. %1 is a number of seconds.
    return translate("TitleBar", "Paused %1s behind live").arg(seconds);
}

QString AppLocalizations::settingsCaption() const {
    //: Caption on a small console button: a few capital letters.
    return translate("TitleBar", "SET");
}

QString AppLocalizations::openSettingsTooltip() const {
    return translate("TitleBar", "Open settings");
}

QString AppLocalizations::closeSettingsTooltip() const {
    return translate("TitleBar", "Close settings");
}

QString AppLocalizations::minimizeCaption() const {
    //: Caption on a small console button: a few capital letters.
    return translate("TitleBar", "MIN");
}

QString AppLocalizations::hideToTrayTooltip() const {
    return translate("TitleBar", "Hide to tray");
}

QString AppLocalizations::maximizeCaption() const {
    //: Caption on a small console button: a few capital letters.
    return translate("TitleBar", "MAX");
}

QString AppLocalizations::maximizeTooltip() const {
    return translate("TitleBar", "Maximize");
}

QString AppLocalizations::quitCaption() const {
    //: Caption on a small console button: a few capital letters.
    return translate("TitleBar", "OFF");
}

QString AppLocalizations::quitTooltip() const {
    return translate("TitleBar", "Quit");
}

QString AppLocalizations::trayPlay() const {
    return translate("Tray", "Play");
}

QString AppLocalizations::trayPause() const {
    return translate("Tray", "Pause");
}

QString AppLocalizations::trayVolume(int percent) const {
    //: %1 is the volume in percent.
    return translate("Tray", "Volume %1%").arg(percent);
}

QString AppLocalizations::trayVolumeUp() const {
    return translate("Tray", "Volume up");
}

QString AppLocalizations::trayVolumeDown() const {
    return translate("Tray", "Volume down");
}

QString AppLocalizations::trayMute() const {
    return translate("Tray", "Mute");
}

QString AppLocalizations::trayUnmute() const {
    return translate("Tray", "Unmute");
}

QString AppLocalizations::trayShow() const {
    return translate("Tray", "Show KOV Station");
}

QString AppLocalizations::trayHide() const {
    return translate("Tray", "Hide to tray");
}

QString AppLocalizations::trayQuit() const {
    return translate("Tray", "Quit");
}

QString AppLocalizations::traySleepTimer() const {
    return translate("Tray", "Sleep timer");
}

QString AppLocalizations::traySleepTimerLeft(int minutes) const {
    //: The tray's sleep-timer menu while it runs. %1 is a number of minutes.
    return translate("Tray", "Sleep timer: %1 min left").arg(minutes);
}

QString AppLocalizations::stationName() const {
    return translate("NowPlaying", "Radio KOV");
}

QString AppLocalizations::stationSlogan() const {
    return translate("NowPlaying", "In good taste");
}

QString AppLocalizations::likeSongTooltip() const {
    return translate("NowPlaying", "Like song");
}

QString AppLocalizations::unlikeSongTooltip() const {
    return translate("NowPlaying", "Unlike song");
}

QString AppLocalizations::fromTrackStart() const {
    return translate("NowPlaying", "From the start");
}

QString AppLocalizations::copyArtistAndTitle() const {
    return translate("NowPlaying", "Copy artist and title");
}

QString AppLocalizations::searchOnMusicBrainz() const {
    //: MusicBrainz is the name of the music database's web site; not translated.
    return translate("NowPlaying", "Search on MusicBrainz");
}

QString AppLocalizations::fromTrackStartTooltip(int seconds) const {
    //: %1 is a number of seconds.
    return translate("NowPlaying", "Play this song from its start, %1s back").arg(seconds);
}

QString AppLocalizations::searchHistoryHint() const {
    return translate("History", "Search artist, title, metadata...");
}

QString AppLocalizations::recentlyPlayedHeader() const {
    return translate("History", "Recently played");
}

QString AppLocalizations::searchResultsHeader() const {
    return translate("History", "Search results");
}

QString AppLocalizations::unknownArtist() const {
    return translate("History", "Unknown artist");
}

QString AppLocalizations::noMatches() const {
    return translate("History", "No matches.");
}

QString AppLocalizations::noTracksYet() const {
    return translate("History", "No tracks yet.");
}

QString AppLocalizations::settingsTitle() const {
    return translate("Settings", "Settings");
}

QString AppLocalizations::languageSection() const {
    return translate("Settings", "Language");
}

QString AppLocalizations::languageSystem() const {
    return translate("Settings", "System");
}

QString AppLocalizations::languageEnglish() const {
    return translate("Settings", "English");
}

QString AppLocalizations::languagePolish() const {
    return translate("Settings", "Polish");
}

QString AppLocalizations::desktopBehaviorSection() const {
    return translate("Settings", "Desktop behavior");
}

QString AppLocalizations::minimizeToTrayLabel() const {
    return translate("Settings", "Minimize to tray");
}

QString AppLocalizations::trayOnlyLabel() const {
    return translate("Settings", "Tray-only app icon");
}

QString AppLocalizations::trayOnlyAvailableHint() const {
    return translate("Settings", "Keep playback reachable from the tray.");
}

QString AppLocalizations::trayUnavailableHint() const {
    return translate("Settings", "Tray is not available on this desktop.");
}

QString AppLocalizations::playbackBehaviorSection() const {
    return translate("Settings", "Playback behavior");
}

QString AppLocalizations::autoPlayLabel() const {
    return translate("Settings", "Auto play on launch");
}

QString AppLocalizations::autoPlayHint() const {
    return translate("Settings", "Start the stream automatically when the app opens.");
}

QString AppLocalizations::trackNotificationsLabel() const {
    return translate("Settings", "Track notifications");
}

QString AppLocalizations::pauseKeepsLastMinuteLabel() const {
    return translate("Settings", "Pause keeps the last minute");
}

QString AppLocalizations::sleepTimerLabel() const {
    return translate("Settings", "Sleep timer");
}

QString AppLocalizations::sleepTimerOff() const {
    //: The sleep timer is off.
    return translate("Settings", "Off");
}

QString AppLocalizations::sleepTimerMinutes(int minutes) const {
    //: A sleep-timer choice. %1 is a number of minutes.
    return translate("Settings", "%1 min").arg(minutes);
}

QString AppLocalizations::clearHistoryButton() const {
    return translate("Settings", "Clear history");
}

QString AppLocalizations::exportAllPlaysButton() const {
    return translate("Settings", "Export all plays…");
}

QString AppLocalizations::exportSearchResultsButton() const {
    return translate("Settings", "Export search results…");
}

QString AppLocalizations::exportHistoryDialogTitle() const {
    return translate("Settings", "Export history");
}

QString AppLocalizations::csvFileFilter() const {
    //: Keep "(*.csv)" as it is: the file dialog reads the pattern from it.
    return translate("Settings", "CSV files (*.csv)");
}

QString AppLocalizations::jsonFileFilter() const {
    //: Keep "(*.json)" as it is: the file dialog reads the pattern from it.
    return translate("Settings", "JSON files (*.json)");
}

QString AppLocalizations::historyExported(const QString& path) const {
    //: %1 is the path of the file written.
    return translate("Settings", "History exported to %1").arg(path);
}

QString AppLocalizations::historyExportFailed(const QString& reason) const {
    //: %1 is the system's reason, such as "Permission denied".
    return translate("Settings", "Could not export the history: %1").arg(reason);
}

QString AppLocalizations::versionSection() const {
    return translate("Settings", "Version");
}

QString AppLocalizations::unknownVersion() const {
    return translate("Settings", "unknown");
}

QString AppLocalizations::clearHistoryTitle() const {
    return translate("ClearHistoryDialog", "Clear history", "dialog title");
}

QString AppLocalizations::clearHistoryMessage() const {
    return translate("ClearHistoryDialog",
                     "This removes all played tracks, likes, and search history from this device.");
}

QString AppLocalizations::confirmDeleteHistoryPrompt(const QString& word) const {
    //: %1 is the confirmation word.
    return translate("ClearHistoryDialog", "Type %1 to confirm.").arg(word);
}

QString AppLocalizations::confirmWord() const {
    //: The word the user types to confirm; capital letters.
    return translate("ClearHistoryDialog", "DELETE");
}

QString AppLocalizations::cancelButton() const {
    return translate("ClearHistoryDialog", "Cancel");
}

QString AppLocalizations::clearHistoryConfirmButton() const {
    return translate("ClearHistoryDialog", "Clear history", "confirm button");
}
