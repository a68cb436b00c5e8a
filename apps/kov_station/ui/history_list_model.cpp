/*
 * Keeps the history entries and, in step with them, the ready-made texts and cover URL of each
 * row. setEntries() compares a new list with the shown one and tries the gentlest change first:
 * nothing, then rows added or removed at the ends, then changed rows in place, and a full reset
 * last. entries_ and rows_ must have the same length and order whenever a signal reaches a view,
 * since data() reads one and users of entries() index the other by row.
 */
#include "ui/history_list_model.h"

#include <algorithm>

#include "history/history_timestamp_label.h"
#include "l10n/app_localizations.h"

HistoryListModel::HistoryListModel(QObject* parent) : QAbstractListModel(parent) {}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    // Turns away invalid indexes, those of other models and rows out of range, so the lookup below
    // needs no check of its own.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row& row = rows_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
        case TitleRole:
            return row.title;
        case ArtistRole:
            return row.artist;
        case TimeRole:
            return row.time;
        case LikedRole:
            return row.liked;
        case CoverUrlRole:
            return row.cover;
        default:
            return {};
    }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ArtistRole, "artist");
    names.insert(TitleRole, "title");
    names.insert(TimeRole, "time");
    names.insert(LikedRole, "liked");
    names.insert(CoverUrlRole, "coverUrl");
    return names;
}

HistoryListModel::Row HistoryListModel::rowOf(const NowPlayingHistoryEntry& entry,
                                              const AppLocalizations& texts) {
    const QString& artist = entry.nowPlaying().artist();
    const QString& title = entry.nowPlaying().title();
    return {artist.isEmpty() ? texts.unknownArtist() : artist,
            title.isEmpty() ? texts.stationName() : title,
            historyTimestampLabel(entry, texts.localeName()), entry.liked(),
            entry.coverUri().value_or(QUrl())};
}

void HistoryListModel::setEntries(const QList<NowPlayingHistoryEntry>& entries,
                                  const AppLocalizations& texts) {
    const bool sameLanguage = texts.localeName() == localeName_;
    if (sameLanguage && entries == entries_) {
        return;
    }
    // The old language is already judged in sameLanguage, so the name can be replaced before the
    // rows are rebuilt.
    localeName_ = texts.localeName();
    // Another language changes every row's texts: only rows in place can follow it.
    if ((sameLanguage && shiftTo(entries, texts)) || updateInPlace(entries, texts)) {
        return;
    }
    beginResetModel();
    entries_ = entries;
    rows_.clear();
    rows_.reserve(entries_.size());
    for (const NowPlayingHistoryEntry& entry : entries_) {
        rows_.append(rowOf(entry, texts));
    }
    endResetModel();
}

// Handles a list that moved on by new plays in front, rows cut from the end or rows added there.
// False means that nothing was touched, so the caller can try another way. Shown B, C, D and new
// A, B, C give added 1 and kept 2: row 2 (D) is removed, then A is inserted as row 0.
bool HistoryListModel::shiftTo(const QList<NowPlayingHistoryEntry>& entries,
                               const AppLocalizations& texts) {
    // The shown plays that stay are rows [0, kept) and become rows [added, added + kept).
    qsizetype added = 0;
    qsizetype kept = 0;
    if (entries_.isEmpty()) {
        added = 0;
    } else {
        // Finds where the first shown play now stands; the plays before it are new.
        added = entries.indexOf(entries_.first());
        if (added < 0) {
            return false;
        }
        kept = std::min(entries_.size(), entries.size() - added);
        // All kept rows must be equal. A change inside one of them is left to updateInPlace() or
        // the reset.
        if (!std::equal(entries_.cbegin(), entries_.cbegin() + kept, entries.cbegin() + added)) {
            return false;
        }
    }
    if (kept < entries_.size()) {
        // The tail goes first, while the kept rows still have their old numbers. Both lists change
        // between the begin and end calls, as views rely on these to follow the rows.
        beginRemoveRows({}, static_cast<int>(kept), static_cast<int>(entries_.size() - 1));
        entries_.remove(kept, entries_.size() - kept);
        rows_.remove(kept, rows_.size() - kept);
        endRemoveRows();
    }
    if (added > 0) {
        beginInsertRows({}, 0, static_cast<int>(added - 1));
        // Opens the gap in one move with filler values; the loop overwrites each of them before
        // endInsertRows() tells the views.
        entries_.insert(0, added, entries.first());
        rows_.insert(0, added, Row{});
        for (qsizetype i = 0; i < added; ++i) {
            entries_[i] = entries[i];
            rows_[i] = rowOf(entries[i], texts);
        }
        endInsertRows();
    }
    // What is still missing belongs at the end. An empty model gets all its rows here, as added
    // and kept are both 0.
    if (entries_.size() < entries.size()) {
        beginInsertRows({}, static_cast<int>(entries_.size()),
                        static_cast<int>(entries.size() - 1));
        for (qsizetype i = entries_.size(); i < entries.size(); ++i) {
            entries_.append(entries[i]);
            rows_.append(rowOf(entries[i], texts));
        }
        endInsertRows();
    }
    return true;
}

// Applies when the same ids stand in the same order, for example after a changed like or another
// language. The ids are compared before anything is written, so false leaves the model as it was.
bool HistoryListModel::updateInPlace(const QList<NowPlayingHistoryEntry>& entries,
                                     const AppLocalizations& texts) {
    if (entries.size() != entries_.size() || entries.isEmpty() ||
        !std::equal(entries.cbegin(), entries.cend(), entries_.cbegin(),
                    [](const NowPlayingHistoryEntry& a, const NowPlayingHistoryEntry& b) {
                        return a.id() == b.id();
                    })) {
        return false;
    }
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        Row row = rowOf(entries[i], texts);
        const Row& shown = rows_[i];
        if (row.artist != shown.artist || row.title != shown.title || row.time != shown.time ||
            row.liked != shown.liked || row.cover != shown.cover) {
            rows_[i] = std::move(row);
            first = first < 0 ? i : first;
            last = i;
        }
        // Stored even when the row looks the same, as the entry may differ in something no role
        // shows.
        entries_[i] = entries[i];
    }
    if (first >= 0) {
        // One signal spans the first to the last changed row: changes in rows 2 and 5 report 2 to
        // 5, unchanged ones between them included.
        Q_EMIT dataChanged(index(static_cast<int>(first)), index(static_cast<int>(last)));
    }
    return true;
}
