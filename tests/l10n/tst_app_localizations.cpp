/*
 * Runs Qt Test slots over the localization classes, from picking a locale out of a mode and the
 * system languages, through building the text provider, to the exact words it returns. A slot
 * ending in _data fills a table, and its namesake without the suffix runs once per row. One shared
 * table of method pointers and expected words feeds two such pairs. Unsupported locales must
 * throw, while a translation that cannot be loaded or lacks a text must log a warning and show
 * English. The final slots check how a provider is found by climbing QObject parents.
 */
#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <memory>
#include <utility>

#include "ci_skip.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "l10n/localization_scope.h"
#include "l10n/unsupported_locale_error.h"

namespace {

using Text = QString (AppLocalizations::*)() const;

// One row of the shared table. It holds a method rather than a finished string, so the same row
// can be run against an English and a Polish provider.
struct FixedText {
    // Serves as the test row name and as the key looked up in sameInBothLanguages, so both
    // spellings must match exactly.
    const char* name;
    Text text;
    // Both views refer to string literals, which live for the whole program. A view of a temporary
    // QString would dangle as soon as the table was built.
    QStringView english;
    QStringView polish;
};

// Every text without parameters with the words it shows, so a forgotten or stale translation
// (the English source changed but the .ts not refreshed) cannot hide among them.
const QList<FixedText>& parameterlessTexts() {
    // Built on the first call and then shared, so the reference stays valid and an index handed
    // out by textsReadAsShipped_data still points to the same entry when textsReadAsShipped looks
    // it up.
    static const QList<FixedText> texts = {
        {"appTitle", &AppLocalizations::appTitle, u"KOV Station", u"KOV Station"},
        {"playStreamTooltip", &AppLocalizations::playStreamTooltip, u"Play stream",
         u"Odtwórz stream"},
        {"pauseStreamTooltip", &AppLocalizations::pauseStreamTooltip, u"Pause stream",
         u"Wstrzymaj stream"},
        {"liveEdgeTooltip", &AppLocalizations::liveEdgeTooltip, u"Live edge", u"Na żywo"},
        {"volumeKnobLabel", &AppLocalizations::volumeKnobLabel, u"Volume knob",
         u"Pokrętło głośności"},
        {"qualityHighCaption", &AppLocalizations::qualityHighCaption, u"HIGH", u"WYS"},
        {"qualityNormalCaption", &AppLocalizations::qualityNormalCaption, u"NRML", u"NORM"},
        {"qualityCaption", &AppLocalizations::qualityCaption, u"QLTY", u"JAKOŚĆ"},
        {"highQualityTooltip", &AppLocalizations::highQualityTooltip, u"High quality",
         u"Wysoka jakość"},
        {"normalQualityTooltip", &AppLocalizations::normalQualityTooltip, u"Normal quality",
         u"Normalna jakość"},
        {"streamLabel", &AppLocalizations::streamLabel, u"Stream", u"Stream"},
        {"sourceLabel", &AppLocalizations::sourceLabel, u"Source", u"Źródło"},
        {"statusLabel", &AppLocalizations::statusLabel, u"Status", u"Status"},
        {"readyStatus", &AppLocalizations::readyStatus, u"Ready", u"Gotowe"},
        {"playingStatus", &AppLocalizations::playingStatus, u"Playing", u"Odtwarzanie"},
        {"waitingForNetworkStatus", &AppLocalizations::waitingForNetworkStatus,
         u"Waiting for network", u"Oczekiwanie na sieć"},
        {"pausedStatus", &AppLocalizations::pausedStatus, u"Paused", u"Wstrzymano"},
        {"backToLiveTooltip", &AppLocalizations::backToLiveTooltip, u"Back to live",
         u"Wróć na żywo"},
        {"fromTrackStart", &AppLocalizations::fromTrackStart, u"From the start", u"Od początku"},
        {"sleepTimerLabel", &AppLocalizations::sleepTimerLabel, u"Sleep timer",
         u"Wyłącznik czasowy"},
        {"sleepTimerOff", &AppLocalizations::sleepTimerOff, u"Off", u"Wyłączony"},
        {"traySleepTimer", &AppLocalizations::traySleepTimer, u"Sleep timer", u"Wyłącznik czasowy"},
        {"copyArtistAndTitle", &AppLocalizations::copyArtistAndTitle, u"Copy artist and title",
         u"Kopiuj wykonawcę i tytuł"},
        {"searchOnMusicBrainz", &AppLocalizations::searchOnMusicBrainz, u"Search on MusicBrainz",
         u"Szukaj w MusicBrainz"},
        {"settingsCaption", &AppLocalizations::settingsCaption, u"SET", u"UST"},
        {"openSettingsTooltip", &AppLocalizations::openSettingsTooltip, u"Open settings",
         u"Otwórz ustawienia"},
        {"closeSettingsTooltip", &AppLocalizations::closeSettingsTooltip, u"Close settings",
         u"Zamknij ustawienia"},
        {"minimizeCaption", &AppLocalizations::minimizeCaption, u"MIN", u"MIN"},
        {"hideToTrayTooltip", &AppLocalizations::hideToTrayTooltip, u"Hide to tray",
         u"Ukryj do zasobnika"},
        {"maximizeCaption", &AppLocalizations::maximizeCaption, u"MAX", u"MAKS"},
        {"maximizeTooltip", &AppLocalizations::maximizeTooltip, u"Maximize", u"Maksymalizuj"},
        {"quitCaption", &AppLocalizations::quitCaption, u"OFF", u"WYŁ"},
        {"quitTooltip", &AppLocalizations::quitTooltip, u"Quit", u"Wyjdź"},
        {"trayPlay", &AppLocalizations::trayPlay, u"Play", u"Odtwórz"},
        {"trayPause", &AppLocalizations::trayPause, u"Pause", u"Pauza"},
        {"trayVolumeUp", &AppLocalizations::trayVolumeUp, u"Volume up", u"Głośniej"},
        {"trayVolumeDown", &AppLocalizations::trayVolumeDown, u"Volume down", u"Ciszej"},
        {"trayMute", &AppLocalizations::trayMute, u"Mute", u"Wycisz"},
        {"trayUnmute", &AppLocalizations::trayUnmute, u"Unmute", u"Włącz dźwięk"},
        {"trayShow", &AppLocalizations::trayShow, u"Show KOV Station", u"Pokaż KOV Station"},
        {"trayHide", &AppLocalizations::trayHide, u"Hide to tray", u"Ukryj do zasobnika"},
        {"trayQuit", &AppLocalizations::trayQuit, u"Quit", u"Wyjdź"},
        {"stationName", &AppLocalizations::stationName, u"Radio KOV", u"Radio KOV"},
        {"stationSlogan", &AppLocalizations::stationSlogan, u"In good taste", u"W dobrym tonie"},
        {"likeSongTooltip", &AppLocalizations::likeSongTooltip, u"Like song", u"Polub utwór"},
        {"unlikeSongTooltip", &AppLocalizations::unlikeSongTooltip, u"Unlike song",
         u"Usuń polubienie"},
        {"searchHistoryHint", &AppLocalizations::searchHistoryHint,
         u"Search artist, title, metadata...", u"Szukaj artysty, tytułu, metadanych..."},
        {"recentlyPlayedHeader", &AppLocalizations::recentlyPlayedHeader, u"Recently played",
         u"Ostatnio grane"},
        {"searchResultsHeader", &AppLocalizations::searchResultsHeader, u"Search results",
         u"Wyniki wyszukiwania"},
        {"unknownArtist", &AppLocalizations::unknownArtist, u"Unknown artist", u"Nieznany artysta"},
        {"noMatches", &AppLocalizations::noMatches, u"No matches.", u"Brak wyników."},
        {"noTracksYet", &AppLocalizations::noTracksYet, u"No tracks yet.", u"Brak utworów."},
        {"settingsTitle", &AppLocalizations::settingsTitle, u"Settings", u"Ustawienia"},
        {"languageSection", &AppLocalizations::languageSection, u"Language", u"Język"},
        {"languageSystem", &AppLocalizations::languageSystem, u"System", u"Systemowy"},
        {"languageEnglish", &AppLocalizations::languageEnglish, u"English", u"Angielski"},
        {"languagePolish", &AppLocalizations::languagePolish, u"Polish", u"Polski"},
        {"desktopBehaviorSection", &AppLocalizations::desktopBehaviorSection, u"Desktop behavior",
         u"Zachowanie aplikacji"},
        {"minimizeToTrayLabel", &AppLocalizations::minimizeToTrayLabel, u"Minimize to tray",
         u"Minimalizuj do zasobnika"},
        {"trayOnlyLabel", &AppLocalizations::trayOnlyLabel, u"Tray-only app icon",
         u"Tylko ikona w zasobniku"},
        {"trayOnlyAvailableHint", &AppLocalizations::trayOnlyAvailableHint,
         u"Keep playback reachable from the tray.", u"Pozostaw odtwarzanie dostępne z zasobnika."},
        {"trayUnavailableHint", &AppLocalizations::trayUnavailableHint,
         u"Tray is not available on this desktop.", u"Zasobnik nie jest dostępny na tym pulpicie."},
        {"trackNotificationsLabel", &AppLocalizations::trackNotificationsLabel,
         u"Track notifications", u"Powiadomienia o utworach"},
        {"playbackBehaviorSection", &AppLocalizations::playbackBehaviorSection,
         u"Playback behavior", u"Zachowanie odtwarzania"},
        {"autoPlayLabel", &AppLocalizations::autoPlayLabel, u"Auto play on launch",
         u"Autoodtwarzanie po uruchomieniu"},
        {"autoPlayHint", &AppLocalizations::autoPlayHint,
         u"Start the stream automatically when the app opens.",
         u"Uruchamiaj stream automatycznie po otwarciu aplikacji."},
        {"pauseKeepsLastMinuteLabel", &AppLocalizations::pauseKeepsLastMinuteLabel,
         u"Pause keeps the last minute", u"Pauza zachowuje ostatnią minutę"},
        {"clearHistoryButton", &AppLocalizations::clearHistoryButton, u"Clear history",
         u"Wyczyść historię"},
        {"exportAllPlaysButton", &AppLocalizations::exportAllPlaysButton, u"Export all plays…",
         u"Eksportuj wszystkie odtworzenia…"},
        {"exportSearchResultsButton", &AppLocalizations::exportSearchResultsButton,
         u"Export search results…", u"Eksportuj wyniki wyszukiwania…"},
        {"exportHistoryDialogTitle", &AppLocalizations::exportHistoryDialogTitle, u"Export history",
         u"Eksport historii"},
        {"csvFileFilter", &AppLocalizations::csvFileFilter, u"CSV files (*.csv)",
         u"Pliki CSV (*.csv)"},
        {"jsonFileFilter", &AppLocalizations::jsonFileFilter, u"JSON files (*.json)",
         u"Pliki JSON (*.json)"},
        {"versionSection", &AppLocalizations::versionSection, u"Version", u"Wersja"},
        {"unknownVersion", &AppLocalizations::unknownVersion, u"unknown", u"nieznana"},
        {"clearHistoryTitle", &AppLocalizations::clearHistoryTitle, u"Clear history",
         u"Wyczyść historię"},
        {"clearHistoryMessage", &AppLocalizations::clearHistoryMessage,
         u"This removes all played tracks, likes, and search history from this device.",
         u"Usuwa z tego urządzenia wszystkie odtworzone utwory, polubienia i historię "
         u"wyszukiwania."},
        {"confirmWord", &AppLocalizations::confirmWord, u"DELETE", u"USUŃ"},
        {"cancelButton", &AppLocalizations::cancelButton, u"Cancel", u"Anuluj"},
        {"clearHistoryConfirmButton", &AppLocalizations::clearHistoryConfirmButton,
         u"Clear history", u"Wyczyść historię"},
    };
    return texts;
}

// Builds a new provider on each call and hands ownership to the caller. Used inside a single
// expression, the temporary lives until that expression ends, long enough to call one text method
// on it.
std::unique_ptr<AppLocalizations> english() {
    return lookupAppLocalizations(QLocale(QLocale::English));
}

std::unique_ptr<AppLocalizations> polish() {
    return lookupAppLocalizations(QLocale(QLocale::Polish));
}

// The texts that read the same in both languages on purpose.
const QSet<QString> sameInBothLanguages = {
    QStringLiteral("appTitle"),    QStringLiteral("stationName"), QStringLiteral("minimizeCaption"),
    QStringLiteral("streamLabel"), QStringLiteral("statusLabel"),
};

/// A QObject that sets the language for its descendants, as the screens do.
class Scope : public QObject, public LocalizationScope {
public:
    // Takes over the provider. Without a parent the scope becomes the root of a tree, and with one
    // it overrides the language for the branch below it.
    explicit Scope(std::unique_ptr<AppLocalizations> localizations, QObject* parent = nullptr)
        : QObject(parent), localizations_(std::move(localizations)) {}
    // Lends the provider without giving it away, so the pointer is valid only while this scope
    // lives. The scope tests compare these pointers to tell which scope answered.
    const AppLocalizations* localizations() const override { return localizations_.get(); }

private:
    std::unique_ptr<AppLocalizations> localizations_;
};

}  // namespace

class TestAppLocalizations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows for choosing a language from the mode and the ordered system list. The column names and
    // types must match the QFETCH lines in resolveLocale, because they are only matched up at run
    // time.
    void resolveLocale_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QLocale::Language>("expected");

        // These two lists hide the free functions english() and polish() inside this slot.
        const QStringList english{"en-US"};
        const QStringList polish{"pl-PL", "pl"};
        // In the first two rows the mode and the system list disagree, so they pass only if an
        // explicit mode wins.
        QTest::newRow("pl forced on English system") << "pl" << english << QLocale::Polish;
        QTest::newRow("en forced on Polish system") << "en" << polish << QLocale::English;
        QTest::newRow("pl forced, no system languages") << "pl" << QStringList() << QLocale::Polish;
        // The list is searched in order: de-DE is not supported and is passed over, then pl
        // matches.
        QTest::newRow("system: de then pl")
            << "system" << QStringList{"de-DE", "pl"} << QLocale::Polish;
        // With no supported entry at all, the search ends in English.
        QTest::newRow("system: de only")
            << "system" << QStringList{"de-DE", "de"} << QLocale::English;
        // Two entries are supported here and the earlier one decides: fr is passed over and en-GB
        // is taken before pl is reached.
        QTest::newRow("system: first supported wins")
            << "system" << QStringList{"fr", "en-GB", "pl"} << QLocale::English;
        QTest::newRow("system: pl-PL region ignored")
            << "system" << QStringList{"pl-PL"} << QLocale::Polish;
        // Uses an underscore instead of a hyphen. The pl behind it makes the row fail with Polish
        // if the underscore form were not recognised.
        QTest::newRow("system: en_GB region ignored")
            << "system" << QStringList{"en_GB", "pl"} << QLocale::English;
        // A blank entry must neither end the search nor count as English, otherwise pl would not
        // be reached.
        QTest::newRow("system: empty entry skipped")
            << "system" << QStringList{"", "pl"} << QLocale::Polish;
        // The system list is Polish on purpose: an unknown mode that went straight to English
        // would fail this row and the next.
        QTest::newRow("unknown mode xx behaves like system") << "xx" << polish << QLocale::Polish;
        QTest::newRow("empty mode behaves like system") << "" << polish << QLocale::Polish;
        // "PL" does not force Polish but is handled like an unknown mode, so the English system
        // list decides. Ignoring case would give Polish and fail.
        QTest::newRow("mode is case-sensitive") << "PL" << english << QLocale::English;
        QTest::newRow("system: empty list falls back to en")
            << "system" << QStringList() << QLocale::English;
    }

    void resolveLocale() {
        QFETCH(QString, mode);
        QFETCH(QStringList, system);
        QFETCH(QLocale::Language, expected);

        const QLocale resolved = AppLocalizationsDelegate::resolveLocale(mode, system);
        QCOMPARE(resolved.language(), expected);
        // Stricter than the language check: the result must be the plain locale without the
        // requested region. For "en-GB" the language alone would match, but a British locale does
        // not equal QLocale(QLocale::English).
        QCOMPARE(resolved, QLocale(expected));
        // Ties the two steps together: whatever resolveLocale returns must be a locale the
        // delegate accepts, since an unsupported one makes the lookup throw.
        QVERIFY(AppLocalizationsDelegate().isSupported(resolved));
    }

    void supportedLocalesPutEnglishFirst() {
        // The comparison covers order and length, so adding a language means updating this list
        // too. The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        QCOMPARE(AppLocalizationsDelegate::supportedLocales(),
                 (QList<QLocale>{QLocale(QLocale::English), QLocale(QLocale::Polish)}));
    }

    // Pairs a requested tag with the name the provider reports. The region is dropped, so "en-US"
    // and "en_GB" both report "en".
    void lookupSupported_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<QString>("confirmWord");

        // Uses the tag as the row name as well, so a failure shows which spelling broke. The
        // confirm word comes as a QString because "USUŃ" has a letter outside Latin-1.
        auto row = [](const char* locale, const char* localeName, const QString& confirmWord) {
            QTest::newRow(locale) << QString::fromLatin1(locale) << QString::fromLatin1(localeName)
                                  << confirmWord;
        };
        row("en", "en", QStringLiteral("DELETE"));
        row("en-US", "en", QStringLiteral("DELETE"));
        row("en_GB", "en", QStringLiteral("DELETE"));
        row("pl", "pl", QStringLiteral("USUŃ"));
        row("pl-PL", "pl", QStringLiteral("USUŃ"));
    }

    void lookupSupported() {
        QFETCH(QString, locale);
        QFETCH(QString, localeName);
        QFETCH(QString, confirmWord);

        const AppLocalizationsDelegate delegate;
        QVERIFY(delegate.isSupported(QLocale(locale)));
        // Puts the free function and the delegate through the same checks, as both must lead to an
        // equivalent provider. The elements are bound by const reference because a unique_ptr
        // inside an initializer list cannot be copied or moved out.
        for (const auto& localizations :
             {lookupAppLocalizations(QLocale(locale)), delegate.load(QLocale(locale))}) {
            // Has to come first, since the next checks dereference the pointer and a failed
            // QVERIFY leaves the slot.
            QVERIFY(localizations);
            QCOMPARE(localizations->localeName(), localeName);
            // Checks a text that differs between the languages, so a provider that reports the
            // right name but carries the wrong words is caught.
            QCOMPARE(localizations->confirmWord(), confirmWord);
        }
    }

    void lookupUnsupportedThrows_data() {
        QTest::addColumn<QLocale>("locale");

        // Austria and Canada are not the default regions of their languages, so the BCP 47 name
        // keeps them. The error must therefore quote "de-AT" rather than just "de".
        QTest::newRow("de-AT") << QLocale(QLocale::German, QLocale::Austria);
        QTest::newRow("fr-CA") << QLocale(QLocale::French, QLocale::Canada);
        QTest::newRow("uk") << QLocale(QLocale::Ukrainian);
    }

    void lookupUnsupportedThrows() {
        QFETCH(QLocale, locale);

        // The query and the loaders must agree: a locale reported as unsupported here is the one
        // that has to throw below.
        QVERIFY(!AppLocalizationsDelegate().isSupported(locale));
        // For the first row this gives: AppLocalizations.delegate failed to load unsupported
        // locale "de-AT". The wording is matched exactly, including the quotes and the full stop.
        const QString prefix =
            QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\".")
                .arg(locale.bcp47Name());
        // The unary plus turns each captureless lambda into a plain function pointer. Two lambdas
        // have two different types, and the list needs a single element type to be deduced.
        for (const auto& load :
             {+[](const QLocale& l) { return lookupAppLocalizations(l); },
              +[](const QLocale& l) { return AppLocalizationsDelegate().load(l); }}) {
            try {
                load(locale);
                // Reached only when load returned normally. An exception of another type is not
                // caught below and fails the test as unexpected.
                QFAIL("no error for an unsupported locale");
            } catch (const UnsupportedLocaleError& error) {
                const QString message = QString::fromStdString(error.what());
                QVERIFY2(message.startsWith(prefix), qPrintable(message));
                // The request to report the problem follows the quoted locale.
                QVERIFY2(message.size() > prefix.size() + 20, qPrintable(message));
            }
        }
    }

    // Checks the base class, so code that catches std::runtime_error also sees an unsupported
    // locale without knowing the specific type.
    void unsupportedLocaleIsARuntimeError() {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 lookupAppLocalizations(QLocale(QLocale::German)));
    }

    // Calls the text methods while the table is being built, so a row holds finished strings and
    // the test slot only compares them. The four columns share one type, so values streamed in the
    // wrong order would not be rejected, only compared wrongly.
    void parameterisedTexts_data() {
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("expectedEnglish");
        QTest::addColumn<QString>("polish");
        QTest::addColumn<QString>("expectedPolish");

        // These own the providers for the length of the slot, and the references below only
        // shorten the rows. Their names avoid hiding english() and polish(), which are called
        // here.
        const auto englishTexts = english();
        const auto polishTexts = polish();
        const AppLocalizations& en = *englishTexts;
        const AppLocalizations& pl = *polishTexts;
        // The percent sign after the number belongs to the text and must survive the substitution:
        // 13 gives "13%". Narrow literals such as the Polish ones are read as UTF-8 by the test
        // table.
        QTest::newRow("volumeKnobTooltip(13)")
            << en.volumeKnobTooltip(13) << "Volume, current level 13%" << pl.volumeKnobTooltip(13)
            << "Głośność, aktualnie 13%";
        // Zero has to be shown as a number and not left out.
        QTest::newRow("volumeKnobTooltip(0)")
            << en.volumeKnobTooltip(0) << "Volume, current level 0%" << pl.volumeKnobTooltip(0)
            << "Głośność, aktualnie 0%";
        QTest::newRow("readyBehindLiveStatus(15)")
            << en.readyBehindLiveStatus(15) << "Ready 15s behind live"
            << pl.readyBehindLiveStatus(15) << "Gotowe 15s za live";
        QTest::newRow("secondsBehindLive(30)") << en.secondsBehindLive(30) << "30s behind live"
                                               << pl.secondsBehindLive(30) << "30s za live";
        QTest::newRow("secondsBehindLiveShort(30)") << en.secondsBehindLiveShort(30) << "\u221230s"
                                                    << pl.secondsBehindLiveShort(30) << "\u221230s";
        QTest::newRow("pausedBehindLiveStatus(12)")
            << en.pausedBehindLiveStatus(12) << "Paused 12s behind live"
            << pl.pausedBehindLiveStatus(12) << "Wstrzymano 12s za live";
        QTest::newRow("sleepTimerMinutes(30)")
            << en.sleepTimerMinutes(30) << "30 min" << pl.sleepTimerMinutes(30) << "30 min";
        QTest::newRow("traySleepTimerLeft(23)")
            << en.traySleepTimerLeft(23) << "Sleep timer: 23 min left" << pl.traySleepTimerLeft(23)
            << "Wyłącznik czasowy: zostało 23 min";
        // A path or a reason is inserted verbatim, even when it looks like a placeholder.
        QTest::newRow("historyExported(path)")
            << en.historyExported("/tmp/a %1.csv") << "History exported to /tmp/a %1.csv"
            << pl.historyExported("/tmp/a %1.csv") << "Historię wyeksportowano do /tmp/a %1.csv";
        QTest::newRow("historyExportFailed(reason)")
            << en.historyExportFailed("Permission denied")
            << "Could not export the history: Permission denied"
            << pl.historyExportFailed("Permission denied")
            << "Nie udało się wyeksportować historii: Permission denied";
        QTest::newRow("fromTrackStartTooltip(20)")
            << en.fromTrackStartTooltip(20) << "Play this song from its start, 20s back"
            << pl.fromTrackStartTooltip(20) << "Odtwórz ten utwór od początku, 20s wstecz";
        QTest::newRow("bufferedSeconds(52)") << en.bufferedSeconds(52) << "(52s buffered)"
                                             << pl.bufferedSeconds(52) << "(52s w buforze)";
        QTest::newRow("connectingStatus(Main)")
            << en.connectingStatus("Main") << "Connecting to Main" << pl.connectingStatus("Main")
            << "Łączenie z Main";
        // A label is inserted verbatim, even when it looks like a placeholder.
        QTest::newRow("connectingStatus(%1 label)")
            << en.connectingStatus("%1 100%") << "Connecting to %1 100%"
            << pl.connectingStatus("%1 100%") << "Łączenie z %1 100%";
        QTest::newRow("bufferingStatus(Backup)")
            << en.bufferingStatus("Backup") << "Buffering Backup" << pl.bufferingStatus("Backup")
            << "Buforowanie Backup";
        QTest::newRow("reconnectingStatus(Main)")
            << en.reconnectingStatus("Main") << "Reconnecting via Main"
            << pl.reconnectingStatus("Main") << "Ponowne łączenie przez Main";
        QTest::newRow("trayVolume(70)")
            << en.trayVolume(70) << "Volume 70%" << pl.trayVolume(70) << "Głośność 70%";
        QTest::newRow("trayVolume(100)")
            << en.trayVolume(100) << "Volume 100%" << pl.trayVolume(100) << "Głośność 100%";
        // Feeds each language its own confirm word, so the prompt asks for DELETE in English and
        // USUŃ in Polish.
        QTest::newRow("confirmDeleteHistoryPrompt(own word)")
            << en.confirmDeleteHistoryPrompt(en.confirmWord()) << "Type DELETE to confirm."
            << pl.confirmDeleteHistoryPrompt(pl.confirmWord()) << "Wpisz USUŃ, aby potwierdzić.";
        // The word is the caller's argument and is not chosen by the prompt: the English sentence
        // takes USUŃ unchanged, non-ASCII letter included.
        QTest::newRow("confirmDeleteHistoryPrompt(USUŃ)")
            << en.confirmDeleteHistoryPrompt("USUŃ") << "Type USUŃ to confirm."
            << pl.confirmDeleteHistoryPrompt("USUŃ") << "Wpisz USUŃ, aby potwierdzić.";
    }

    void parameterisedTexts() {
        QFETCH(QString, english);
        QFETCH(QString, expectedEnglish);
        QFETCH(QString, polish);
        QFETCH(QString, expectedPolish);

        QCOMPARE(english, expectedEnglish);
        QCOMPARE(polish, expectedPolish);
    }

    // Read in the test function, not in _data, so a text the compiled translation lacks fails
    // through its warning even when both languages spell it the same ("Stream").
    void textsReadAsShipped_data() {
        // A row carries only a position in the shared table, which leaves the text calls to
        // textsReadAsShipped.
        QTest::addColumn<int>("index");

        const QList<FixedText>& texts = parameterlessTexts();
        for (int i = 0; i < texts.size(); ++i) {
            QTest::newRow(texts[i].name) << i;
        }
    }

    void textsReadAsShipped() {
        QFETCH(int, index);
        const FixedText& text = parameterlessTexts().at(index);

        // Must be set before the texts are read, as it only affects warnings that come later. The
        // brackets are escaped because an unescaped [l10n] would match any single one of those
        // characters.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("\\[l10n\\]")));
        // Reads as: build a provider, dereference it, then call the method the row points to. The
        // expected view is turned into a QString so that both sides have the same type.
        QCOMPARE((*english().*text.text)(), text.english.toString());
        QCOMPARE((*polish().*text.text)(), text.polish.toString());
    }

    void translationThatCannotBeLoadedShowsEnglish() {
        const QString path = QStringLiteral(":/i18n/kov_station_xx.qm");
        // Has to precede the load that logs the message. It is also an expectation: the test fails
        // if no matching warning arrives. The path is escaped because its dots are special in a
        // pattern, and the open end allows further text after it.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^\\[l10n\\] cannot load the pl texts from ") +
                               QRegularExpression::escape(path)));
        const auto texts = AppLocalizations::fromTranslation(QStringLiteral("pl"), path);

        // The provider keeps the language it was asked for even though its words are English, so
        // the locale name does not prove that a translation was loaded.
        QCOMPARE(texts->localeName(), QStringLiteral("pl"));
        QCOMPARE(texts->confirmWord(), QStringLiteral("DELETE"));
        // Substitution also works on the English fallback: 5 gives "Volume 5%".
        QCOMPARE(texts->trayVolume(5), QStringLiteral("Volume 5%"));
    }

    // A translation without the application's texts (Qt's own, here) stands for a .ts that was
    // not refreshed: each missing text is logged and shown in English.
    void textMissingFromTheTranslationIsLoggedAndShownInEnglish() {
        const QString path =
            QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_pl.qm");
        // Qt's translation files are not part of every installation, so their absence is dealt
        // with before anything is loaded.
        if (!QFileInfo::exists(path)) {
            KOV_SKIP_OUTSIDE_CI(QStringLiteral("no Qt translations at ") + path);
        }
        const auto texts = AppLocalizations::fromTranslation(QStringLiteral("pl"), path);

        // Each expected message covers one warning, so it is set right before the call that
        // triggers it. The log quotes the context and the source text with %1 still in place,
        // while the returned text already has 40 filled in.
        QTest::ignoreMessage(QtWarningMsg, "[l10n] no pl text for Tray \"Volume %1%\"");
        QCOMPARE(texts->trayVolume(40), QStringLiteral("Volume 40%"));
        QTest::ignoreMessage(QtWarningMsg,
                             "[l10n] no pl text for ClearHistoryDialog \"Clear history\"");
        // A second text from another context shows that the fallback works text by text and names
        // the right context in its warning.
        QCOMPARE(texts->clearHistoryTitle(), QStringLiteral("Clear history"));
    }

    // The providers translate through their own translators: nothing reaches the application's
    // translators, which carry Qt's own texts.
    void polishTextsStayOutOfTheApplicationTranslators() {
        // Held in a variable so that the Polish provider is still alive during the two checks that
        // follow, when a leak into the application would show.
        const auto pl = polish();

        QCOMPARE(pl->trayPlay(), QStringLiteral("Odtwórz"));
        // With no installed translator that knows this text, translate() returns its source,
        // "Play". "Odtwórz" here would mean the provider had installed its translator globally.
        QCOMPARE(QCoreApplication::translate("Tray", "Play"), QStringLiteral("Play"));
        // An English provider created while the Polish one exists must not pick up its words.
        QCOMPARE(english()->trayPlay(), QStringLiteral("Play"));
    }

    void appTitleIsTheSameInBothLanguages() {
        QCOMPARE(english()->appTitle(), QStringLiteral("KOV Station"));
        QCOMPARE(polish()->appTitle(), QStringLiteral("KOV Station"));
    }

    // Calls the methods from the shared table on one provider per language and stores both
    // results, so the test slot can compare the languages with each other instead of with fixed
    // words.
    void polishTextsAreTranslated_data() {
        // Repeats the row name as data because the test slot needs it to look up
        // sameInBothLanguages.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("polish");

        const auto en = english();
        const auto pl = polish();
        for (const FixedText& text : parameterlessTexts()) {
            QTest::newRow(text.name)
                << QString::fromLatin1(text.name) << (*en.*text.text)() << (*pl.*text.text)();
        }
    }

    void polishTextsAreTranslated() {
        QFETCH(QString, name);
        QFETCH(QString, english);
        QFETCH(QString, polish);

        // Trimming first makes a text of nothing but spaces fail like an empty one.
        QVERIFY(!english.trimmed().isEmpty());
        QVERIFY(!polish.trimmed().isEmpty());
        // The exceptions are checked in both directions. streamLabel is listed and must match,
        // "Stream" and "Stream"; quitCaption is not, so "OFF" and "WYŁ" must differ. A listed name
        // whose texts come to differ fails until it is taken off the list.
        if (sameInBothLanguages.contains(name)) {
            QCOMPARE(polish, english);
        } else {
            QVERIFY2(polish != english, qPrintable(name + QStringLiteral(": ") + polish));
        }
    }

    // Builds outer (English) with child below it, and under child two branches: grandchild, and
    // inner (Polish) with underInner. Parents are declared before their children so that the
    // children are destroyed first and detach themselves; in the opposite order a parent would try
    // to delete an object on the stack.
    void ofFindsTheNearestScope() {
        Scope outer(english());
        QObject child(&outer);
        QObject grandchild(&child);
        Scope inner(polish(), &child);
        QObject underInner(&inner);

        // The search starts at the object itself, so a scope finds its own provider.
        QCOMPARE(AppLocalizations::of(&outer), outer.localizations());
        // Climbs from grandchild over child to outer. The Polish scope sits on a sibling branch
        // and must not affect the result.
        QCOMPARE(AppLocalizations::of(&grandchild), outer.localizations());
        // Both scopes are ancestors here, and the closer one has to win.
        QCOMPARE(AppLocalizations::of(&underInner), inner.localizations());
        QCOMPARE(AppLocalizations::of(&underInner)->localeName(), QStringLiteral("pl"));
    }

    // Finding no scope is reported as a null pointer and not as an error or a default language, so
    // callers have to allow for it. A null starting object gives the same answer.
    void ofWithoutScopeIsNull() {
        QObject root;
        QObject child(&root);

        QCOMPARE(AppLocalizations::of(&child), nullptr);
        QCOMPARE(AppLocalizations::of(nullptr), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestAppLocalizations)
#include "tst_app_localizations.moc"
