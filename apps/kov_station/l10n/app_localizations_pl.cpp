/*
 * Supplies the Polish wording of the interface texts, with the same split as the English provider:
 * fixed literals, and a few sentences joined around a number or a string. Many literals hold
 * letters outside ASCII, so the source has to stay in UTF-8 and be compiled as such, or those
 * letters come out garbled. The wording follows Polish usage rather than the English word for
 * word, and some forms depend on the gender of a neighbouring text. No method touches state, so
 * call order does not matter.
 */
#include "l10n/app_localizations_pl.h"

// The name "pl" is the same code that resolveLocale() accepts as a language mode.
AppLocalizationsPl::AppLocalizationsPl() : AppLocalizations(QStringLiteral("pl")) {}

QString AppLocalizationsPl::appTitle() const {
    return QStringLiteral("KOV Station");
}

QString AppLocalizationsPl::playStreamTooltip() const {
    return QStringLiteral("Odtwórz stream");
}

QString AppLocalizationsPl::pauseStreamTooltip() const {
    return QStringLiteral("Wstrzymaj stream");
}

QString AppLocalizationsPl::liveEdgeTooltip() const {
    return QStringLiteral("Na żywo");
}

// The unit stays the abbreviation "s", so one text fits every number; the full word would need
// different Polish plural forms for 1, 2 and 5. 12 gives "12s za live".
QString AppLocalizationsPl::secondsBehindLive(int seconds) const {
    return QString::number(seconds) + QStringLiteral("s za live");
}

// The closing bracket sits in the last piece, after the words: 8 gives "(8s w buforze)".
QString AppLocalizationsPl::bufferedSeconds(int seconds) const {
    return QStringLiteral("(") + QString::number(seconds) + QStringLiteral("s w buforze)");
}

QString AppLocalizationsPl::volumeKnobLabel() const {
    return QStringLiteral("Pokrętło głośności");
}

// The comma and the space before the number are part of the first piece: 40 gives "Głośność,
// aktualnie 40%".
QString AppLocalizationsPl::volumeKnobTooltip(int percent) const {
    return QStringLiteral("Głośność, aktualnie ") + QString::number(percent) + QLatin1Char('%');
}

QString AppLocalizationsPl::qualityHighCaption() const {
    return QStringLiteral("WYS");
}

QString AppLocalizationsPl::qualityNormalCaption() const {
    return QStringLiteral("NORM");
}

// Six letters where the English caption has four, so a layout sized for the English text alone may
// be too narrow.
QString AppLocalizationsPl::qualityCaption() const {
    return QStringLiteral("JAKOŚĆ");
}

QString AppLocalizationsPl::highQualityTooltip() const {
    return QStringLiteral("Wysoka jakość");
}

QString AppLocalizationsPl::normalQualityTooltip() const {
    return QStringLiteral("Normalna jakość");
}

QString AppLocalizationsPl::streamLabel() const {
    return QStringLiteral("Stream");
}

QString AppLocalizationsPl::sourceLabel() const {
    return QStringLiteral("Źródło");
}

QString AppLocalizationsPl::statusLabel() const {
    return QStringLiteral("Status");
}

QString AppLocalizationsPl::readyStatus() const {
    return QStringLiteral("Gotowe");
}

// Shares its ending with secondsBehindLive() by repetition, not by a call; keep the two alike. 30
// gives "Gotowe 30s za live".
QString AppLocalizationsPl::readyBehindLiveStatus(int seconds) const {
    return QStringLiteral("Gotowe ") + QString::number(seconds) + QStringLiteral("s za live");
}

// Polish would normally inflect a noun after "z", but the label is inserted as given, so it works
// best as a name that needs no ending.
QString AppLocalizationsPl::connectingStatus(const QString& label) const {
    return QStringLiteral("Łączenie z ") + label;
}

QString AppLocalizationsPl::playingStatus() const {
    return QStringLiteral("Odtwarzanie");
}

QString AppLocalizationsPl::bufferingStatus(const QString& label) const {
    return QStringLiteral("Buforowanie ") + label;
}

// Here the label follows "przez", which calls for another grammatical case than "z" in
// connectingStatus(); one unchanged label serves both.
QString AppLocalizationsPl::reconnectingStatus(const QString& label) const {
    return QStringLiteral("Ponowne łączenie przez ") + label;
}

QString AppLocalizationsPl::settingsCaption() const {
    return QStringLiteral("UST");
}

QString AppLocalizationsPl::openSettingsTooltip() const {
    return QStringLiteral("Otwórz ustawienia");
}

QString AppLocalizationsPl::closeSettingsTooltip() const {
    return QStringLiteral("Zamknij ustawienia");
}

QString AppLocalizationsPl::minimizeCaption() const {
    return QStringLiteral("MIN");
}

QString AppLocalizationsPl::hideToTrayTooltip() const {
    return QStringLiteral("Ukryj do zasobnika");
}

QString AppLocalizationsPl::maximizeCaption() const {
    return QStringLiteral("MAKS");
}

QString AppLocalizationsPl::maximizeTooltip() const {
    return QStringLiteral("Maksymalizuj");
}

// Short for a word meaning "off", matching the English caption, while quitTooltip() uses the verb
// for leaving.
QString AppLocalizationsPl::quitCaption() const {
    return QStringLiteral("WYŁ");
}

QString AppLocalizationsPl::quitTooltip() const {
    return QStringLiteral("Wyjdź");
}

QString AppLocalizationsPl::trayPlay() const {
    return QStringLiteral("Odtwórz");
}

QString AppLocalizationsPl::trayPause() const {
    return QStringLiteral("Pauza");
}

QString AppLocalizationsPl::trayVolume(int percent) const {
    return QStringLiteral("Głośność ") + QString::number(percent) + QLatin1Char('%');
}

// Literally "louder", and its counterpart below is "quieter"; neither repeats the word for volume
// used by trayVolume().
QString AppLocalizationsPl::trayVolumeUp() const {
    return QStringLiteral("Głośniej");
}

QString AppLocalizationsPl::trayVolumeDown() const {
    return QStringLiteral("Ciszej");
}

QString AppLocalizationsPl::trayMute() const {
    return QStringLiteral("Wycisz");
}

QString AppLocalizationsPl::trayUnmute() const {
    return QStringLiteral("Włącz dźwięk");
}

// The application's name is written into the literal, so renaming it means changing this text as
// well as appTitle().
QString AppLocalizationsPl::trayShow() const {
    return QStringLiteral("Pokaż KOV Station");
}

QString AppLocalizationsPl::trayHide() const {
    return QStringLiteral("Ukryj do zasobnika");
}

QString AppLocalizationsPl::trayQuit() const {
    return QStringLiteral("Wyjdź");
}

QString AppLocalizationsPl::stationName() const {
    return QStringLiteral("Radio KOV");
}

QString AppLocalizationsPl::stationSlogan() const {
    return QStringLiteral("W dobrym tonie");
}

QString AppLocalizationsPl::likeSongTooltip() const {
    return QStringLiteral("Polub utwór");
}

// Means "remove the like", since the text names the action on the mark and not on the song.
QString AppLocalizationsPl::unlikeSongTooltip() const {
    return QStringLiteral("Usuń polubienie");
}

QString AppLocalizationsPl::searchHistoryHint() const {
    return QStringLiteral("Szukaj artysty, tytułu, metadanych...");
}

QString AppLocalizationsPl::recentlyPlayedHeader() const {
    return QStringLiteral("Ostatnio grane");
}

QString AppLocalizationsPl::searchResultsHeader() const {
    return QStringLiteral("Wyniki wyszukiwania");
}

QString AppLocalizationsPl::unknownArtist() const {
    return QStringLiteral("Nieznany artysta");
}

QString AppLocalizationsPl::noMatches() const {
    return QStringLiteral("Brak wyników.");
}

QString AppLocalizationsPl::noTracksYet() const {
    return QStringLiteral("Brak utworów.");
}

QString AppLocalizationsPl::settingsTitle() const {
    return QStringLiteral("Ustawienia");
}

QString AppLocalizationsPl::languageSection() const {
    return QStringLiteral("Język");
}

// The masculine form agrees with "Język", the heading returned by languageSection(); a heading of
// another gender would need another ending.
QString AppLocalizationsPl::languageSystem() const {
    return QStringLiteral("Systemowy");
}

QString AppLocalizationsPl::languageEnglish() const {
    return QStringLiteral("Angielski");
}

QString AppLocalizationsPl::languagePolish() const {
    return QStringLiteral("Polski");
}

// Speaks of the application's behavior, where the English heading speaks of the desktop.
QString AppLocalizationsPl::desktopBehaviorSection() const {
    return QStringLiteral("Zachowanie aplikacji");
}

QString AppLocalizationsPl::minimizeToTrayLabel() const {
    return QStringLiteral("Minimalizuj do zasobnika");
}

QString AppLocalizationsPl::trayOnlyLabel() const {
    return QStringLiteral("Tylko ikona w zasobniku");
}

QString AppLocalizationsPl::trayOnlyAvailableHint() const {
    return QStringLiteral("Pozostaw odtwarzanie dostępne z zasobnika.");
}

QString AppLocalizationsPl::trayUnavailableHint() const {
    return QStringLiteral("Zasobnik nie jest dostępny na tym pulpicie.");
}

QString AppLocalizationsPl::playbackBehaviorSection() const {
    return QStringLiteral("Zachowanie odtwarzania");
}

QString AppLocalizationsPl::autoPlayLabel() const {
    return QStringLiteral("Autoodtwarzanie po uruchomieniu");
}

QString AppLocalizationsPl::autoPlayHint() const {
    return QStringLiteral("Uruchamiaj stream automatycznie po otwarciu aplikacji.");
}

QString AppLocalizationsPl::clearHistoryButton() const {
    return QStringLiteral("Wyczyść historię");
}

QString AppLocalizationsPl::versionSection() const {
    return QStringLiteral("Wersja");
}

// Feminine, to agree with "Wersja" from versionSection(). It does not fit as a general word for
// "unknown": next to a masculine noun it would be wrong.
QString AppLocalizationsPl::unknownVersion() const {
    return QStringLiteral("nieznana");
}

QString AppLocalizationsPl::clearHistoryTitle() const {
    return QStringLiteral("Wyczyść historię");
}

// Lists the same three things as the English message; the two have to stay in step, because they
// describe one and the same deletion.
QString AppLocalizationsPl::clearHistoryMessage() const {
    return QStringLiteral(
        "Usuwa z tego urządzenia wszystkie odtworzone utwory, polubienia i historię wyszukiwania.");
}

// The comma directly after the word belongs to the sentence and not to what the user types: "USUŃ"
// gives "Wpisz USUŃ, aby potwierdzić."
QString AppLocalizationsPl::confirmDeleteHistoryPrompt(const QString& word) const {
    return QStringLiteral("Wpisz ") + word + QStringLiteral(", aby potwierdzić.");
}

// Ends in "Ń", which is a different character from "N", so an exact comparison does not accept
// "USUN".
QString AppLocalizationsPl::confirmWord() const {
    return QStringLiteral("USUŃ");
}

QString AppLocalizationsPl::cancelButton() const {
    return QStringLiteral("Anuluj");
}

// The same words as the title and the button that carry this action elsewhere, each with its own
// literal.
QString AppLocalizationsPl::clearHistoryConfirmButton() const {
    return QStringLiteral("Wyczyść historię");
}
