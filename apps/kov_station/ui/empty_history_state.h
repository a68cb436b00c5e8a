#pragma once

#include <QLabel>

class AppLocalizations;

/// The one line shown instead of an empty history list.
class EmptyHistoryState final : public QLabel {
    Q_OBJECT
public:
    explicit EmptyHistoryState(QWidget* parent = nullptr);

    /// "No matches." for a query with more than white space in it, else "No tracks yet.".
    void setQuery(const QString& query, const AppLocalizations& texts);
    static QString textFor(const QString& query, const AppLocalizations& texts);
};
