/*
 * Supplies the English wording of the interface texts, one method per text. Methods without a
 * parameter return a fixed literal; the others join literal pieces around a number or a string
 * from the caller. Nothing here reads or changes state, so the methods can be called in any order
 * and the same arguments give the same text. The pieces carry their own spaces and punctuation,
 * which have to survive any rewording.
 */
#include "l10n/app_localizations_en.h"

// Hands the base class the language name "en", which has to match the language of the literals
// below.
AppLocalizationsEn::AppLocalizationsEn() : AppLocalizations(QStringLiteral("en")) {}

QString AppLocalizationsEn::appTitle() const {
    return QStringLiteral("KOV Station");
}

QString AppLocalizationsEn::playStreamTooltip() const {
    return QStringLiteral("Play stream");
}

QString AppLocalizationsEn::pauseStreamTooltip() const {
    return QStringLiteral("Pause stream");
}

QString AppLocalizationsEn::liveEdgeTooltip() const {
    return QStringLiteral("Live edge");
}

// The number is printed as it comes, without a range check: 12 gives "12s behind live", and 0
// gives "0s behind live" rather than the wording of liveEdgeTooltip().
QString AppLocalizationsEn::secondsBehindLive(int seconds) const {
    return QString::number(seconds) + QStringLiteral("s behind live");
}

// The brackets belong to the text, so a caller adds none: 8 gives "(8s buffered)".
QString AppLocalizationsEn::bufferedSeconds(int seconds) const {
    return QStringLiteral("(") + QString::number(seconds) + QStringLiteral("s buffered)");
}

QString AppLocalizationsEn::volumeKnobLabel() const {
    return QStringLiteral("Volume knob");
}

// Expects a percentage, not a fraction: 40 gives "Volume, current level 40%". Nothing is clamped,
// so a value above 100 would be shown as it is.
QString AppLocalizationsEn::volumeKnobTooltip(int percent) const {
    return QStringLiteral("Volume, current level ") + QString::number(percent) + QLatin1Char('%');
}

QString AppLocalizationsEn::qualityHighCaption() const {
    return QStringLiteral("HIGH");
}

// Shortened to four letters like the other two quality captions; normalQualityTooltip() has the
// full words.
QString AppLocalizationsEn::qualityNormalCaption() const {
    return QStringLiteral("NRML");
}

QString AppLocalizationsEn::qualityCaption() const {
    return QStringLiteral("QLTY");
}

QString AppLocalizationsEn::highQualityTooltip() const {
    return QStringLiteral("High quality");
}

QString AppLocalizationsEn::normalQualityTooltip() const {
    return QStringLiteral("Normal quality");
}

QString AppLocalizationsEn::streamLabel() const {
    return QStringLiteral("Stream");
}

QString AppLocalizationsEn::sourceLabel() const {
    return QStringLiteral("Source");
}

QString AppLocalizationsEn::statusLabel() const {
    return QStringLiteral("Status");
}

QString AppLocalizationsEn::readyStatus() const {
    return QStringLiteral("Ready");
}

// Repeats the wording of secondsBehindLive() instead of calling it, so a change to one needs the
// same change in the other. 30 gives "Ready 30s behind live".
QString AppLocalizationsEn::readyBehindLiveStatus(int seconds) const {
    return QStringLiteral("Ready ") + QString::number(seconds) + QStringLiteral("s behind live");
}

// The label is appended untouched. An empty one leaves "Connecting to " with its trailing space,
// and a percent sign in it has no special meaning because the text is joined, not filled in
// through arg().
QString AppLocalizationsEn::connectingStatus(const QString& label) const {
    return QStringLiteral("Connecting to ") + label;
}

QString AppLocalizationsEn::playingStatus() const {
    return QStringLiteral("Playing");
}

QString AppLocalizationsEn::bufferingStatus(const QString& label) const {
    return QStringLiteral("Buffering ") + label;
}

// Says "via" where connectingStatus() says "to", so the label has to read well after both words.
QString AppLocalizationsEn::reconnectingStatus(const QString& label) const {
    return QStringLiteral("Reconnecting via ") + label;
}

QString AppLocalizationsEn::settingsCaption() const {
    return QStringLiteral("SET");
}

QString AppLocalizationsEn::openSettingsTooltip() const {
    return QStringLiteral("Open settings");
}

QString AppLocalizationsEn::closeSettingsTooltip() const {
    return QStringLiteral("Close settings");
}

QString AppLocalizationsEn::minimizeCaption() const {
    return QStringLiteral("MIN");
}

QString AppLocalizationsEn::hideToTrayTooltip() const {
    return QStringLiteral("Hide to tray");
}

QString AppLocalizationsEn::maximizeCaption() const {
    return QStringLiteral("MAX");
}

QString AppLocalizationsEn::maximizeTooltip() const {
    return QStringLiteral("Maximize");
}

// The caption reads "OFF" while quitTooltip() says "Quit": both texts describe the same action.
QString AppLocalizationsEn::quitCaption() const {
    return QStringLiteral("OFF");
}

QString AppLocalizationsEn::quitTooltip() const {
    return QStringLiteral("Quit");
}

QString AppLocalizationsEn::trayPlay() const {
    return QStringLiteral("Play");
}

QString AppLocalizationsEn::trayPause() const {
    return QStringLiteral("Pause");
}

// Shorter than volumeKnobTooltip() but with the same unit: 55 gives "Volume 55%".
QString AppLocalizationsEn::trayVolume(int percent) const {
    return QStringLiteral("Volume ") + QString::number(percent) + QLatin1Char('%');
}

QString AppLocalizationsEn::trayVolumeUp() const {
    return QStringLiteral("Volume up");
}

QString AppLocalizationsEn::trayVolumeDown() const {
    return QStringLiteral("Volume down");
}

QString AppLocalizationsEn::trayMute() const {
    return QStringLiteral("Mute");
}

QString AppLocalizationsEn::trayUnmute() const {
    return QStringLiteral("Unmute");
}

// Contains the application's name as part of the literal. It is not taken from appTitle(), so a
// new name has to be entered in both places.
QString AppLocalizationsEn::trayShow() const {
    return QStringLiteral("Show KOV Station");
}

QString AppLocalizationsEn::trayHide() const {
    return QStringLiteral("Hide to tray");
}

QString AppLocalizationsEn::trayQuit() const {
    return QStringLiteral("Quit");
}

// The station's name is a separate text from appTitle(), with a different word order; the two are
// not interchangeable.
QString AppLocalizationsEn::stationName() const {
    return QStringLiteral("Radio KOV");
}

QString AppLocalizationsEn::stationSlogan() const {
    return QStringLiteral("In good taste");
}

QString AppLocalizationsEn::likeSongTooltip() const {
    return QStringLiteral("Like song");
}

QString AppLocalizationsEn::unlikeSongTooltip() const {
    return QStringLiteral("Unlike song");
}

QString AppLocalizationsEn::searchHistoryHint() const {
    return QStringLiteral("Search artist, title, metadata...");
}

QString AppLocalizationsEn::recentlyPlayedHeader() const {
    return QStringLiteral("Recently played");
}

QString AppLocalizationsEn::searchResultsHeader() const {
    return QStringLiteral("Search results");
}

QString AppLocalizationsEn::unknownArtist() const {
    return QStringLiteral("Unknown artist");
}

QString AppLocalizationsEn::noMatches() const {
    return QStringLiteral("No matches.");
}

QString AppLocalizationsEn::noTracksYet() const {
    return QStringLiteral("No tracks yet.");
}

QString AppLocalizationsEn::settingsTitle() const {
    return QStringLiteral("Settings");
}

QString AppLocalizationsEn::languageSection() const {
    return QStringLiteral("Language");
}

QString AppLocalizationsEn::languageSystem() const {
    return QStringLiteral("System");
}

// Language names are written in the language of this provider, so the Polish one returns
// "Angielski" here.
QString AppLocalizationsEn::languageEnglish() const {
    return QStringLiteral("English");
}

QString AppLocalizationsEn::languagePolish() const {
    return QStringLiteral("Polish");
}

QString AppLocalizationsEn::desktopBehaviorSection() const {
    return QStringLiteral("Desktop behavior");
}

QString AppLocalizationsEn::minimizeToTrayLabel() const {
    return QStringLiteral("Minimize to tray");
}

QString AppLocalizationsEn::trayOnlyLabel() const {
    return QStringLiteral("Tray-only app icon");
}

QString AppLocalizationsEn::trayOnlyAvailableHint() const {
    return QStringLiteral("Keep playback reachable from the tray.");
}

QString AppLocalizationsEn::trayUnavailableHint() const {
    return QStringLiteral("Tray is not available on this desktop.");
}

QString AppLocalizationsEn::playbackBehaviorSection() const {
    return QStringLiteral("Playback behavior");
}

QString AppLocalizationsEn::autoPlayLabel() const {
    return QStringLiteral("Auto play on launch");
}

QString AppLocalizationsEn::autoPlayHint() const {
    return QStringLiteral("Start the stream automatically when the app opens.");
}

QString AppLocalizationsEn::clearHistoryButton() const {
    return QStringLiteral("Clear history");
}

QString AppLocalizationsEn::versionSection() const {
    return QStringLiteral("Version");
}

QString AppLocalizationsEn::unknownVersion() const {
    return QStringLiteral("unknown");
}

QString AppLocalizationsEn::clearHistoryTitle() const {
    return QStringLiteral("Clear history");
}

// Tells the user exactly what is lost: tracks, likes and search history. If clearing ever covers
// more or less than that, this sentence has to change with it.
QString AppLocalizationsEn::clearHistoryMessage() const {
    return QStringLiteral(
        "This removes all played tracks, likes, and search history from this device.");
}

// The word comes from the caller and is not looked up here. Passing confirmWord() gives "Type
// DELETE to confirm."; the typed input has to be checked against that same word.
QString AppLocalizationsEn::confirmDeleteHistoryPrompt(const QString& word) const {
    return QStringLiteral("Type ") + word + QStringLiteral(" to confirm.");
}

// Differs by language, so code that compares input with it should call this method and not
// hard-code "DELETE".
QString AppLocalizationsEn::confirmWord() const {
    return QStringLiteral("DELETE");
}

QString AppLocalizationsEn::cancelButton() const {
    return QStringLiteral("Cancel");
}

// Same wording as clearHistoryButton() and clearHistoryTitle(), kept as separate literals so that
// each can be reworded alone.
QString AppLocalizationsEn::clearHistoryConfirmButton() const {
    return QStringLiteral("Clear history");
}
