#pragma once

class AppLocalizations;

/// Implemented by the objects that decide the language of everything below them in the
/// object tree; AppLocalizations::of() looks for the nearest one.
class LocalizationScope {
public:
    virtual ~LocalizationScope() = default;
    virtual const AppLocalizations* localizations() const = 0;
};
