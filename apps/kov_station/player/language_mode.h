#pragma once
#include <QString>
#include <optional>

/// The language the listener chose for the window: the system's, or one of ours.
enum class LanguageMode { system, english, polish };

/// "system", "en", "pl": the stored form.
QString languageModeName(LanguageMode mode);
/// The mode stored as `name`; none for a name this program does not know.
std::optional<LanguageMode> languageModeFromName(const QString& name);
