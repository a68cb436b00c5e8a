/*
 * Writes one cover-lookup line to Qt's info log: the artist and title terms are derived from the
 * record and pass through logSafe, while stage and detail go in as given.
 */
#include "metadata/cover_art_log.h"

#include <QDebug>

#include "metadata/cover_query_text.h"
#include "metadata/now_playing.h"
#include "text/remote_text.h"

void logCoverArt(const QString& stage, const QString& detail, const NowPlaying& record) {
    qInfo().noquote() << QStringLiteral("[cover-art] ") + stage + QStringLiteral(" | ") + detail +
                             QStringLiteral(" | artist=\"") + logSafe(coverArtistTerm(record)) +
                             QStringLiteral("\" title=\"") + logSafe(coverBaseTitle(record)) +
                             QStringLiteral("\"");
}
