/*
 * A left-aligned, single-line label in translucent white whose text setQuery() picks through the
 * static textFor(), so the choice can also be made without a widget.
 */
#include "ui/empty_history_state.h"

#include "l10n/app_localizations.h"

EmptyHistoryState::EmptyHistoryState(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(false);
    QFont font = this->font();
    font.setPixelSize(14);
    setFont(font);
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, QColor(255, 255, 255, 140));
    setPalette(colors);
}

QString EmptyHistoryState::textFor(const QString& query, const AppLocalizations& texts) {
    // A query of blanks alone counts as no search.
    return query.trimmed().isEmpty() ? texts.noTracksYet() : texts.noMatches();
}

void EmptyHistoryState::setQuery(const QString& query, const AppLocalizations& texts) {
    setText(textFor(query, texts));
}
