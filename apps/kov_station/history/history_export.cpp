/*
 * Turns history entries into CSV or JSON bytes and saves them to a file. formatForPath picks the
 * format from the file name, and writeFile runs the matching serializer and writes its result in
 * one go. Both serializers take times and cover addresses from the same helpers, so the two
 * formats agree on them. Failures come back as error text, and nullopt means the file was saved.
 */
#include "history/history_export.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cstdlib>

namespace HistoryExport {

namespace {

QString playedAtText(qint64 playedAtMs, const QTimeZone& zone) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(playedAtMs, zone);
    // Always a numeric offset, +00:00 too, where Qt's ISO form would write "Z" or nothing.
    const int offset = local.offsetFromUtc();
    // The sign is printed separately, so the minutes must be positive: -12600 seconds gives 210,
    // written as -03:30.
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
           QStringLiteral("%1%2:%3")
               .arg(QChar(offset < 0 ? u'-' : u'+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString coverText(const NowPlayingHistoryEntry& entry) {
    // A play without a cover gives an empty CSV field and an empty JSON string, so the column or
    // key is still there.
    return entry.coverUri() ? entry.coverUri()->toString(QUrl::FullyEncoded) : QString();
}

QByteArray csvField(const QString& text) {
    QByteArray field = text.toUtf8();
    if (field.contains(',') || field.contains('"') || field.contains('\r') ||
        field.contains('\n')) {
        // Inner quotes are doubled before the outer ones go on, or those would be doubled too: a
        // "b" becomes "a ""b""".
        field.replace('"', "\"\"");
        field.prepend('"');
        field.append('"');
    }
    return field;
}

}  // namespace

QByteArray toCsv(const QList<NowPlayingHistoryEntry>& entries, const QTimeZone& zone) {
    // With no entries the header row is still written.
    QByteArray out("played_at,artist,title,cover_url,liked\r\n");
    for (const NowPlayingHistoryEntry& entry : entries) {
        out += csvField(playedAtText(entry.playedAt(), zone)) + ',' +
               csvField(entry.nowPlaying().artist()) + ',' + csvField(entry.nowPlaying().title()) +
               ',' + csvField(coverText(entry)) + ',' + (entry.liked() ? "true" : "false") + "\r\n";
    }
    return out;
}

QByteArray toJson(const QList<NowPlayingHistoryEntry>& entries, const QTimeZone& zone) {
    QJsonArray plays;
    for (const NowPlayingHistoryEntry& entry : entries) {
        plays.append(QJsonObject{
            {QStringLiteral("played_at"), playedAtText(entry.playedAt(), zone)},
            {QStringLiteral("artist"), entry.nowPlaying().artist()},
            {QStringLiteral("title"), entry.nowPlaying().title()},
            {QStringLiteral("cover_url"), coverText(entry)},
            {QStringLiteral("liked"), entry.liked()},
        });
    }
    return QJsonDocument(plays).toJson(QJsonDocument::Indented);
}

Format formatForPath(const QString& path) {
    // Any other ending, or none, means CSV.
    return path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ? Format::json : Format::csv;
}

std::optional<QString> writeFile(const QString& path, Format format,
                                 const QList<NowPlayingHistoryEntry>& entries,
                                 const QTimeZone& zone) {
    // QSaveFile replaces the target only in commit(), so a failed write leaves an existing file as
    // it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    const QByteArray bytes = format == Format::json ? toJson(entries, zone) : toCsv(entries, zone);
    if (file.write(bytes) != bytes.size()) {
        // Read before cancelWriting(), which sets an error of its own.
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

}  // namespace HistoryExport
