#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <memory>

#include "l10n/app_localizations.h"

/// Loads the text provider for a locale and decides which supported locale the UI uses.
class AppLocalizationsDelegate {
public:
    /// English first: it is the fallback when nothing else fits.
    static QList<QLocale> supportedLocales();

    /// The language chosen by `languageMode` ("en", "pl"; anything else follows the system):
    /// the first of `systemLanguages` (BCP 47 names, most preferred first) that is English or
    /// Polish, else English. Only the language is returned, without region or script.
    static QLocale resolveLocale(const QString& languageMode, const QStringList& systemLanguages);

    bool isSupported(const QLocale& locale) const;
    std::unique_ptr<AppLocalizations> load(const QLocale& locale) const;
    /// The providers never change, so a new delegate never forces a reload.
    bool shouldReload(const AppLocalizationsDelegate& old) const;
};
