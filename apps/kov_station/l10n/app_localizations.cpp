#include "l10n/app_localizations.h"

#include <QLocale>
#include <QObject>
#include <utility>

#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_pl.h"
#include "l10n/localization_scope.h"
#include "l10n/unsupported_locale_error.h"

AppLocalizations::AppLocalizations(QString localeName) : localeName_(std::move(localeName)) {}

AppLocalizations::~AppLocalizations() = default;

const AppLocalizations* AppLocalizations::of(const QObject* object) {
    for (; object != nullptr; object = object->parent()) {
        // Scopes are QObjects that also implement the interface, hence the cross-cast.
        if (const auto* scope = dynamic_cast<const LocalizationScope*>(object)) {
            return scope->localizations();
        }
    }
    return nullptr;
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale) {
    switch (locale.language()) {
        case QLocale::English:
            return std::make_unique<AppLocalizationsEn>();
        case QLocale::Polish:
            return std::make_unique<AppLocalizationsPl>();
        default:
            throw UnsupportedLocaleError(locale);
    }
}
