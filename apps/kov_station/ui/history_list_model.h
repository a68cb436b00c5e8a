#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QUrl>

#include "history/now_playing_history_entry.h"

class AppLocalizations;

/// The history rows as the list shows them: one row per play, its texts in the interface's
/// language. A new play at the top (or plays added at the end) arrives as inserted rows, a
/// change to plays already shown (a like, a cover) as changed rows, anything else as a reset.
class HistoryListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ArtistRole = Qt::UserRole + 1,  // the artist, or "unknown artist"
        TitleRole,                      // the title, or the station's name (also DisplayRole)
        TimeRole,                       // when it was played, as the row shows it
        LikedRole,                      // bool
        CoverUrlRole,                   // QUrl; invalid when the play has no cover
    };
    Q_ENUM(Role)

    explicit HistoryListModel(QObject* parent = nullptr);

    void setEntries(const QList<NowPlayingHistoryEntry>& entries, const AppLocalizations& texts);
    const QList<NowPlayingHistoryEntry>& entries() const { return entries_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row {
        QString artist;
        QString title;
        QString time;
        bool liked = false;
        QUrl cover;
    };
    static Row rowOf(const NowPlayingHistoryEntry& entry, const AppLocalizations& texts);
    /// Inserts and removes rows when `entries` is the shown list with plays added at either
    /// end (and the oldest dropped); false, touching nothing, when it is not.
    bool shiftTo(const QList<NowPlayingHistoryEntry>& entries, const AppLocalizations& texts);
    /// Changes the rows in place when `entries` holds the same plays in the same order.
    bool updateInPlace(const QList<NowPlayingHistoryEntry>& entries, const AppLocalizations& texts);

    QList<NowPlayingHistoryEntry> entries_;
    QList<Row> rows_;
    QString localeName_;
};
