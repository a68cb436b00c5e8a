/*
 * Maps the language choice to the name it is stored under and back, the way back trying each
 * mode's name in turn.
 */
#include "player/language_mode.h"

QString languageModeName(LanguageMode mode) {
    switch (mode) {
        case LanguageMode::english:
            return QStringLiteral("en");
        case LanguageMode::polish:
            return QStringLiteral("pl");
        case LanguageMode::system:
            break;
    }
    return QStringLiteral("system");
}

std::optional<LanguageMode> languageModeFromName(const QString& name) {
    // A new mode must be listed here too, or its stored name reads back as none.
    for (const LanguageMode mode :
         {LanguageMode::system, LanguageMode::english, LanguageMode::polish}) {
        if (languageModeName(mode) == name) {
            return mode;
        }
    }
    return std::nullopt;
}
