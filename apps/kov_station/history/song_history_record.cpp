/*
 * Converts a database row into a typed record, and a play time into searchable day text. Each
 * column but liked goes through a lookup that throws when the column is absent, then through a
 * strict type check, so a mismatched row stops the conversion instead of yielding a half-filled
 * record.
 */
#include "history/song_history_record.h"

#include <QDateTime>

#include "history/song_history_store_error.h"

namespace {

// The reference points into `row`, so it must not outlive the map.
const QVariant& column(const QVariantMap& row, const char* name) {
    const auto it = row.constFind(QLatin1String(name));
    if (it == row.constEnd()) {
        throw SongHistoryStoreError(QStringLiteral("history row has no column ") +
                                    QLatin1String(name));
    }
    return it.value();
}

[[noreturn]] void wrongType(const char* name, const QVariant& value) {
    throw SongHistoryStoreError(QStringLiteral("history row column %1 is %2, not the expected type")
                                    .arg(QLatin1String(name), value.isValid()
                                                                  ? QLatin1String(value.typeName())
                                                                  : QLatin1String("NULL")));
}

qint64 requiredInteger(const QVariantMap& row, const char* name) {
    const QVariant& value = column(row, name);
    // The exact type is compared because QVariant would convert silently: the text "12" would pass
    // as 12, and unreadable text as 0.
    if (value.typeId() != QMetaType::LongLong) {
        wrongType(name, value);
    }
    return value.toLongLong();
}

QString requiredText(const QVariantMap& row, const char* name) {
    const QVariant& value = column(row, name);
    if (value.typeId() != QMetaType::QString) {
        wrongType(name, value);
    }
    return value.toString();
}

std::optional<QString> optionalText(const QVariantMap& row, const char* name) {
    const QVariant& value = column(row, name);
    // An invalid variant stands for NULL and is accepted; a missing column has already thrown in
    // column().
    if (!value.isValid()) {
        return std::nullopt;
    }
    if (value.typeId() != QMetaType::QString) {
        wrongType(name, value);
    }
    return value.toString();
}

}  // namespace

SongHistoryRecord SongHistoryRecord::fromRow(const QVariantMap& row) {
    SongHistoryRecord record;
    record.id = requiredInteger(row, "id");
    record.trackKey = requiredText(row, "track_key");
    record.artist = requiredText(row, "artist");
    record.title = requiredText(row, "title");
    record.reportedAt = requiredText(row, "reported_at");
    record.coverArtUrl = optionalText(row, "cover_art_url");
    // NULL becomes empty text here, while a NULL cover stays distinct as none.
    record.playedDate = optionalText(row, "played_date").value_or(QString());
    record.playedAt = requiredInteger(row, "played_at");
    // Read leniently: a missing column, NULL, another type or an integer other than 1 all mean not
    // liked.
    const QVariant liked = row.value(QStringLiteral("liked"));
    record.liked = liked.typeId() == QMetaType::LongLong && liked.toLongLong() == 1;
    return record;
}

QString playedDateSearchString(qint64 playedAtMs) {
    const QDate date = QDateTime::fromMSecsSinceEpoch(playedAtMs, Qt::LocalTime).date();
    // Zero padding keeps the widths fixed, so day 5 is written "05" in both forms.
    const QString year = QString::number(date.year()).rightJustified(4, QLatin1Char('0'));
    const QString month = QString::number(date.month()).rightJustified(2, QLatin1Char('0'));
    const QString day = QString::number(date.day()).rightJustified(2, QLatin1Char('0'));
    return year + QLatin1Char('-') + month + QLatin1Char('-') + day + QLatin1Char(' ') + day +
           QLatin1Char('.') + month + QLatin1Char('.') + year;
}
