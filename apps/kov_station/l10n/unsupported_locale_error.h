#pragma once

#include <QLocale>
#include <QString>
#include <stdexcept>

/// Thrown when texts are asked for in a language the application does not ship.
class UnsupportedLocaleError : public std::runtime_error {
public:
    explicit UnsupportedLocaleError(const QLocale& locale)
        : std::runtime_error(message(locale.bcp47Name()).toStdString()) {}

private:
    static QString message(const QString& localeName) {
        return QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"") +
               localeName +
               QStringLiteral(
                   "\". Only English and Polish can be loaded here; please report this as a bug "
                   "and include the language setting and the system languages that were in use.");
    }
};
