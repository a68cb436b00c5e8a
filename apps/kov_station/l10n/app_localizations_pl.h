/*
 * Declares the provider of the Polish texts, whose definitions are in app_localizations_pl.cpp.
 * The class adds no fields: it passes its language name to the base class, and its methods build
 * their result from literals and arguments alone. Marking them override makes the compiler reject
 * a name or signature that matches no virtual method of the base, so a changed parameter cannot
 * silently leave a text behind. Results are returned by value and stay valid after the provider is
 * gone.
 */
#pragma once

#include "l10n/app_localizations.h"

/// The Polish texts.
class AppLocalizationsPl final : public AppLocalizations {
public:
    // Takes no locale, because the language is fixed by the type; choosing between languages
    // happens before an object is made.
    AppLocalizationsPl();

    // Application
    QString appTitle() const override;

    // Title bar
    QString playStreamTooltip() const override;
    QString pauseStreamTooltip() const override;
    QString liveEdgeTooltip() const override;
    // Takes whole seconds and prints them unchecked, so a caller that wants no negative number
    // shown has to prevent it.
    QString secondsBehindLive(int seconds) const override;
    QString bufferedSeconds(int seconds) const override;
    QString volumeKnobLabel() const override;
    // The percent sign is added by the method; pass 40, not 0.4 or "40%".
    QString volumeKnobTooltip(int percent) const override;
    QString qualityHighCaption() const override;
    QString qualityNormalCaption() const override;
    QString qualityCaption() const override;
    QString highQualityTooltip() const override;
    QString normalQualityTooltip() const override;
    QString streamLabel() const override;
    QString sourceLabel() const override;
    QString statusLabel() const override;
    QString readyStatus() const override;
    QString readyBehindLiveStatus(int seconds) const override;
    // The label is shown as passed, without translation, so it should already be in a form meant
    // for the user.
    QString connectingStatus(const QString& label) const override;
    QString playingStatus() const override;
    QString bufferingStatus(const QString& label) const override;
    QString reconnectingStatus(const QString& label) const override;
    QString settingsCaption() const override;
    QString openSettingsTooltip() const override;
    QString closeSettingsTooltip() const override;
    QString minimizeCaption() const override;
    QString hideToTrayTooltip() const override;
    QString maximizeCaption() const override;
    QString maximizeTooltip() const override;
    QString quitCaption() const override;
    QString quitTooltip() const override;

    // Tray menu
    QString trayPlay() const override;
    QString trayPause() const override;
    // Same percentage scale as volumeKnobTooltip(), so one value can feed both.
    QString trayVolume(int percent) const override;
    QString trayVolumeUp() const override;
    QString trayVolumeDown() const override;
    QString trayMute() const override;
    QString trayUnmute() const override;
    QString trayShow() const override;
    QString trayHide() const override;
    QString trayQuit() const override;

    // Now playing
    QString stationName() const override;
    QString stationSlogan() const override;
    QString likeSongTooltip() const override;
    QString unlikeSongTooltip() const override;

    // History
    QString searchHistoryHint() const override;
    QString recentlyPlayedHeader() const override;
    QString searchResultsHeader() const override;
    QString unknownArtist() const override;
    QString noMatches() const override;
    QString noTracksYet() const override;

    // Settings
    QString settingsTitle() const override;
    QString languageSection() const override;
    QString languageSystem() const override;
    QString languageEnglish() const override;
    // Returns the name of Polish in Polish; the English provider returns "Polish" for the same
    // entry.
    QString languagePolish() const override;
    QString desktopBehaviorSection() const override;
    QString minimizeToTrayLabel() const override;
    QString trayOnlyLabel() const override;
    QString trayOnlyAvailableHint() const override;
    QString trayUnavailableHint() const override;
    QString playbackBehaviorSection() const override;
    QString autoPlayLabel() const override;
    QString autoPlayHint() const override;
    QString clearHistoryButton() const override;
    QString versionSection() const override;
    QString unknownVersion() const override;

    // Clear-history dialog
    QString clearHistoryTitle() const override;
    QString clearHistoryMessage() const override;
    // Pass the result of confirmWord() from this same provider; a word from another language would
    // ask for something the check may not expect.
    QString confirmDeleteHistoryPrompt(const QString& word) const override;
    QString confirmWord() const override;
    QString cancelButton() const override;
    QString clearHistoryConfirmButton() const override;
};
