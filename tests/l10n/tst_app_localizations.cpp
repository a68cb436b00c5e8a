#include <QLocale>
#include <QObject>
#include <QSet>
#include <QTest>
#include <memory>
#include <utility>

#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_pl.h"
#include "l10n/localization_scope.h"
#include "l10n/unsupported_locale_error.h"

namespace {

using Text = QString (AppLocalizations::*)() const;

// Every text without parameters, so a forgotten translation cannot hide among them.
const QList<std::pair<const char*, Text>>& parameterlessTexts() {
    static const QList<std::pair<const char*, Text>> texts = {
        {"appTitle", &AppLocalizations::appTitle},
        {"playStreamTooltip", &AppLocalizations::playStreamTooltip},
        {"pauseStreamTooltip", &AppLocalizations::pauseStreamTooltip},
        {"liveEdgeTooltip", &AppLocalizations::liveEdgeTooltip},
        {"volumeKnobLabel", &AppLocalizations::volumeKnobLabel},
        {"qualityHighCaption", &AppLocalizations::qualityHighCaption},
        {"qualityNormalCaption", &AppLocalizations::qualityNormalCaption},
        {"qualityCaption", &AppLocalizations::qualityCaption},
        {"highQualityTooltip", &AppLocalizations::highQualityTooltip},
        {"normalQualityTooltip", &AppLocalizations::normalQualityTooltip},
        {"streamLabel", &AppLocalizations::streamLabel},
        {"sourceLabel", &AppLocalizations::sourceLabel},
        {"statusLabel", &AppLocalizations::statusLabel},
        {"readyStatus", &AppLocalizations::readyStatus},
        {"playingStatus", &AppLocalizations::playingStatus},
        {"settingsCaption", &AppLocalizations::settingsCaption},
        {"openSettingsTooltip", &AppLocalizations::openSettingsTooltip},
        {"closeSettingsTooltip", &AppLocalizations::closeSettingsTooltip},
        {"minimizeCaption", &AppLocalizations::minimizeCaption},
        {"hideToTrayTooltip", &AppLocalizations::hideToTrayTooltip},
        {"maximizeCaption", &AppLocalizations::maximizeCaption},
        {"maximizeTooltip", &AppLocalizations::maximizeTooltip},
        {"quitCaption", &AppLocalizations::quitCaption},
        {"quitTooltip", &AppLocalizations::quitTooltip},
        {"trayPlay", &AppLocalizations::trayPlay},
        {"trayPause", &AppLocalizations::trayPause},
        {"trayVolumeUp", &AppLocalizations::trayVolumeUp},
        {"trayVolumeDown", &AppLocalizations::trayVolumeDown},
        {"trayMute", &AppLocalizations::trayMute},
        {"trayUnmute", &AppLocalizations::trayUnmute},
        {"trayShow", &AppLocalizations::trayShow},
        {"trayHide", &AppLocalizations::trayHide},
        {"trayQuit", &AppLocalizations::trayQuit},
        {"stationName", &AppLocalizations::stationName},
        {"stationSlogan", &AppLocalizations::stationSlogan},
        {"likeSongTooltip", &AppLocalizations::likeSongTooltip},
        {"unlikeSongTooltip", &AppLocalizations::unlikeSongTooltip},
        {"searchHistoryHint", &AppLocalizations::searchHistoryHint},
        {"recentlyPlayedHeader", &AppLocalizations::recentlyPlayedHeader},
        {"searchResultsHeader", &AppLocalizations::searchResultsHeader},
        {"unknownArtist", &AppLocalizations::unknownArtist},
        {"noMatches", &AppLocalizations::noMatches},
        {"noTracksYet", &AppLocalizations::noTracksYet},
        {"settingsTitle", &AppLocalizations::settingsTitle},
        {"languageSection", &AppLocalizations::languageSection},
        {"languageSystem", &AppLocalizations::languageSystem},
        {"languageEnglish", &AppLocalizations::languageEnglish},
        {"languagePolish", &AppLocalizations::languagePolish},
        {"desktopBehaviorSection", &AppLocalizations::desktopBehaviorSection},
        {"minimizeToTrayLabel", &AppLocalizations::minimizeToTrayLabel},
        {"trayOnlyLabel", &AppLocalizations::trayOnlyLabel},
        {"trayOnlyAvailableHint", &AppLocalizations::trayOnlyAvailableHint},
        {"trayUnavailableHint", &AppLocalizations::trayUnavailableHint},
        {"playbackBehaviorSection", &AppLocalizations::playbackBehaviorSection},
        {"autoPlayLabel", &AppLocalizations::autoPlayLabel},
        {"autoPlayHint", &AppLocalizations::autoPlayHint},
        {"clearHistoryButton", &AppLocalizations::clearHistoryButton},
        {"versionSection", &AppLocalizations::versionSection},
        {"unknownVersion", &AppLocalizations::unknownVersion},
        {"clearHistoryTitle", &AppLocalizations::clearHistoryTitle},
        {"clearHistoryMessage", &AppLocalizations::clearHistoryMessage},
        {"confirmWord", &AppLocalizations::confirmWord},
        {"cancelButton", &AppLocalizations::cancelButton},
        {"clearHistoryConfirmButton", &AppLocalizations::clearHistoryConfirmButton},
    };
    return texts;
}

// The texts that read the same in both languages on purpose.
const QSet<QString> sameInBothLanguages = {
    QStringLiteral("appTitle"),    QStringLiteral("stationName"), QStringLiteral("minimizeCaption"),
    QStringLiteral("streamLabel"), QStringLiteral("statusLabel"),
};

/// A QObject that sets the language for its descendants, as the screens do.
class Scope : public QObject, public LocalizationScope {
public:
    explicit Scope(std::unique_ptr<AppLocalizations> localizations, QObject* parent = nullptr)
        : QObject(parent), localizations_(std::move(localizations)) {}
    const AppLocalizations* localizations() const override { return localizations_.get(); }

private:
    std::unique_ptr<AppLocalizations> localizations_;
};

}  // namespace

class TestAppLocalizations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resolveLocale_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QLocale::Language>("expected");

        const QStringList english{"en-US"};
        const QStringList polish{"pl-PL", "pl"};
        QTest::newRow("pl forced on English system") << "pl" << english << QLocale::Polish;
        QTest::newRow("en forced on Polish system") << "en" << polish << QLocale::English;
        QTest::newRow("pl forced, no system languages") << "pl" << QStringList() << QLocale::Polish;
        QTest::newRow("system: de then pl")
            << "system" << QStringList{"de-DE", "pl"} << QLocale::Polish;
        QTest::newRow("system: de only")
            << "system" << QStringList{"de-DE", "de"} << QLocale::English;
        QTest::newRow("system: first supported wins")
            << "system" << QStringList{"fr", "en-GB", "pl"} << QLocale::English;
        QTest::newRow("system: pl-PL region ignored")
            << "system" << QStringList{"pl-PL"} << QLocale::Polish;
        QTest::newRow("system: en_GB region ignored")
            << "system" << QStringList{"en_GB", "pl"} << QLocale::English;
        QTest::newRow("system: empty entry skipped")
            << "system" << QStringList{"", "pl"} << QLocale::Polish;
        QTest::newRow("unknown mode xx behaves like system") << "xx" << polish << QLocale::Polish;
        QTest::newRow("empty mode behaves like system") << "" << polish << QLocale::Polish;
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
        QCOMPARE(resolved, QLocale(expected));
        QVERIFY(AppLocalizationsDelegate().isSupported(resolved));
    }

    void supportedLocalesPutEnglishFirst() {
        QCOMPARE(AppLocalizationsDelegate::supportedLocales(),
                 (QList<QLocale>{QLocale(QLocale::English), QLocale(QLocale::Polish)}));
    }

    void lookupSupported_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<QString>("confirmWord");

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
        for (const auto& localizations :
             {lookupAppLocalizations(QLocale(locale)), delegate.load(QLocale(locale))}) {
            QVERIFY(localizations);
            QCOMPARE(localizations->localeName(), localeName);
            QCOMPARE(localizations->confirmWord(), confirmWord);
        }
    }

    void lookupUnsupportedThrows_data() {
        QTest::addColumn<QLocale>("locale");

        QTest::newRow("de-AT") << QLocale(QLocale::German, QLocale::Austria);
        QTest::newRow("fr-CA") << QLocale(QLocale::French, QLocale::Canada);
        QTest::newRow("uk") << QLocale(QLocale::Ukrainian);
    }

    void lookupUnsupportedThrows() {
        QFETCH(QLocale, locale);

        QVERIFY(!AppLocalizationsDelegate().isSupported(locale));
        const QString prefix =
            QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\".")
                .arg(locale.bcp47Name());
        for (const auto& load :
             {+[](const QLocale& l) { return lookupAppLocalizations(l); },
              +[](const QLocale& l) { return AppLocalizationsDelegate().load(l); }}) {
            try {
                load(locale);
                QFAIL("no error for an unsupported locale");
            } catch (const UnsupportedLocaleError& error) {
                const QString message = QString::fromStdString(error.what());
                QVERIFY2(message.startsWith(prefix), qPrintable(message));
                // The request to report the problem follows the quoted locale.
                QVERIFY2(message.size() > prefix.size() + 20, qPrintable(message));
            }
        }
    }

    void unsupportedLocaleIsARuntimeError() {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 lookupAppLocalizations(QLocale(QLocale::German)));
    }

    void parameterisedTexts_data() {
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("expectedEnglish");
        QTest::addColumn<QString>("polish");
        QTest::addColumn<QString>("expectedPolish");

        const AppLocalizationsEn en;
        const AppLocalizationsPl pl;
        QTest::newRow("volumeKnobTooltip(13)")
            << en.volumeKnobTooltip(13) << "Volume, current level 13%" << pl.volumeKnobTooltip(13)
            << "Głośność, aktualnie 13%";
        QTest::newRow("volumeKnobTooltip(0)")
            << en.volumeKnobTooltip(0) << "Volume, current level 0%" << pl.volumeKnobTooltip(0)
            << "Głośność, aktualnie 0%";
        QTest::newRow("readyBehindLiveStatus(15)")
            << en.readyBehindLiveStatus(15) << "Ready 15s behind live"
            << pl.readyBehindLiveStatus(15) << "Gotowe 15s za live";
        QTest::newRow("secondsBehindLive(30)") << en.secondsBehindLive(30) << "30s behind live"
                                               << pl.secondsBehindLive(30) << "30s za live";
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
        QTest::newRow("confirmDeleteHistoryPrompt(own word)")
            << en.confirmDeleteHistoryPrompt(en.confirmWord()) << "Type DELETE to confirm."
            << pl.confirmDeleteHistoryPrompt(pl.confirmWord()) << "Wpisz USUŃ, aby potwierdzić.";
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

    void appTitleIsTheSameInBothLanguages() {
        QCOMPARE(AppLocalizationsEn().appTitle(), QStringLiteral("KOV Station"));
        QCOMPARE(AppLocalizationsPl().appTitle(), QStringLiteral("KOV Station"));
    }

    void polishTextsAreTranslated_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("polish");

        const AppLocalizationsEn en;
        const AppLocalizationsPl pl;
        for (const auto& [name, text] : parameterlessTexts()) {
            QTest::newRow(name) << QString::fromLatin1(name) << (en.*text)() << (pl.*text)();
        }
    }

    void polishTextsAreTranslated() {
        QFETCH(QString, name);
        QFETCH(QString, english);
        QFETCH(QString, polish);

        QVERIFY(!english.trimmed().isEmpty());
        QVERIFY(!polish.trimmed().isEmpty());
        if (sameInBothLanguages.contains(name)) {
            QCOMPARE(polish, english);
        } else {
            QVERIFY2(polish != english, qPrintable(name + QStringLiteral(": ") + polish));
        }
    }

    void ofFindsTheNearestScope() {
        Scope outer(std::make_unique<AppLocalizationsEn>());
        QObject child(&outer);
        QObject grandchild(&child);
        Scope inner(std::make_unique<AppLocalizationsPl>(), &child);
        QObject underInner(&inner);

        QCOMPARE(AppLocalizations::of(&outer), outer.localizations());
        QCOMPARE(AppLocalizations::of(&grandchild), outer.localizations());
        QCOMPARE(AppLocalizations::of(&underInner), inner.localizations());
        QCOMPARE(AppLocalizations::of(&underInner)->localeName(), QStringLiteral("pl"));
    }

    void ofWithoutScopeIsNull() {
        QObject root;
        QObject child(&root);

        QCOMPARE(AppLocalizations::of(&child), nullptr);
        QCOMPARE(AppLocalizations::of(nullptr), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestAppLocalizations)
#include "tst_app_localizations.moc"
