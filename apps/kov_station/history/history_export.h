#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <optional>

#include "history/now_playing_history_entry.h"

/// The history written out for other programs: one row or object a play, in the order given,
/// with the columns played_at (ISO 8601 with the offset of `zone`), artist, title, cover_url
/// (empty when there is no cover) and liked.
namespace HistoryExport {

enum class Format { csv, json };

/// RFC 4180: UTF-8, a header row, CRLF after every row; a field holding a comma, a quote, CR or
/// LF is quoted with its quotes doubled. liked is "true" or "false".
QByteArray toCsv(const QList<NowPlayingHistoryEntry>& entries,
                 const QTimeZone& zone = QTimeZone::systemTimeZone());

/// A UTF-8 JSON array of objects with the same keys; liked is a JSON boolean.
QByteArray toJson(const QList<NowPlayingHistoryEntry>& entries,
                  const QTimeZone& zone = QTimeZone::systemTimeZone());

/// The format a file name asks for by its extension (".json" gives json, anything else csv).
Format formatForPath(const QString& path);

/// Writes the export to `path` in one step (a failed write leaves any file there as it was).
/// What went wrong, for the log and the listener; nothing on success.
std::optional<QString> writeFile(const QString& path, Format format,
                                 const QList<NowPlayingHistoryEntry>& entries,
                                 const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace HistoryExport
