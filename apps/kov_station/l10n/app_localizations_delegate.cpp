/*
 * Settles on English or Polish from the language setting and the system's list, and passes a
 * locale on to get its text provider. resolveLocale() and isSupported() share one language test,
 * so the region is ignored in both. No state is kept between calls.
 */
#include "l10n/app_localizations_delegate.h"

namespace {

bool isSupportedLanguage(QLocale::Language language) {
    return language == QLocale::English || language == QLocale::Polish;
}

}  // namespace

QList<QLocale> AppLocalizationsDelegate::supportedLocales() {
    return {QLocale(QLocale::English), QLocale(QLocale::Polish)};
}

QLocale AppLocalizationsDelegate::resolveLocale(const QString& languageMode,
                                                const QStringList& systemLanguages) {
    if (languageMode == QLatin1String("en")) {
        return QLocale(QLocale::English);
    }
    if (languageMode == QLatin1String("pl")) {
        return QLocale(QLocale::Polish);
    }
    // With "de-DE", "pl-PL", "en-US" German is skipped and Polish wins, as it comes before
    // English; an empty list goes straight to the English fallback.
    for (const QString& name : systemLanguages) {
        // QLocale("") is the C locale, which is neither language, so empty entries fall through.
        const QLocale::Language language = QLocale(name).language();
        if (isSupportedLanguage(language)) {
            return QLocale(language);
        }
    }
    return QLocale(QLocale::English);
}

bool AppLocalizationsDelegate::isSupported(const QLocale& locale) const {
    return isSupportedLanguage(locale.language());
}

// Throws UnsupportedLocaleError for other languages, so ask isSupported() or resolveLocale()
// first.
std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const QLocale& locale) const {
    return lookupAppLocalizations(locale);
}

bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate& /*old*/) const {
    return false;
}
