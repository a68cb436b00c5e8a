/*
 * Answers the cover lookups from the playlist and paints the pictures those answers point to. A
 * request enters through answer(), which decodes the form value for a JSON lookup or takes an id
 * out of an image path. The JSON builders give the id of the first playlist track that has one and
 * whose artist occurs in the request text, and a later image request can bring that id back to
 * png(). Finished pictures are kept by id in images_, the only state that changes here.
 */
#include "cover_service.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRegularExpression>

#include "playlist.h"

namespace {

const QByteArray jsonType = "application/json; charset=utf-8";

// The request text has to contain the artist, not the reverse, so a longer search phrase still
// matches. An empty artist is refused because contains() is true for an empty string, and such a
// track would match every request.
bool mentions(const QString& text, const QString& artist) {
    return !artist.isEmpty() && text.contains(artist, Qt::CaseInsensitive);
}

// Form values arrive with '+' for spaces; QUrlQuery leaves those alone.
QString formValue(const QUrlQuery& query, const QString& key) {
    QString value = query.queryItemValue(key, QUrl::FullyEncoded);
    // Swapped before percent-decoding so that an encoded plus survives: "A+B%2BC" becomes "A
    // B%2BC" and then "A B+C".
    value.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(value.toUtf8());
}

}  // namespace

CoverService::CoverService(const Playlist& playlist, QObject* parent)
    : QObject(parent), playlist_(playlist) {}

std::optional<CoverService::Answer> CoverService::answer(const QString& path,
                                                         const QUrlQuery& query) {
    if (path == QLatin1String("/covers.php")) {
        return Answer{200, jsonType, coverServiceJson(formValue(query, QStringLiteral("artist")))};
    }
    if (path == QLatin1String("/ws/2/release")) {
        return Answer{200, jsonType, musicBrainzJson(formValue(query, QStringLiteral("query")))};
    }
    static const QRegularExpression releaseImage(
        QStringLiteral("^/release/([0-9a-fA-F-]+)/front-500$"));
    static const QRegularExpression serviceImage(QStringLiteral("^/covers/([a-z0-9-]+)\\.png$"));
    // Ids are not looked up in the playlist, so any id made of the allowed characters gets a
    // picture.
    for (const QRegularExpression* pattern : {&releaseImage, &serviceImage}) {
        const QRegularExpressionMatch match = pattern->match(path);
        if (match.hasMatch()) {
            return Answer{200, "image/png", png(match.captured(1))};
        }
    }
    return std::nullopt;
}

QByteArray CoverService::coverServiceJson(const QString& artist) const {
    QJsonArray groups;
    for (const PlaylistTrack& track : playlist_.tracks()) {
        // Only the artist is compared, so the first track with a cover id decides the answer for
        // all of that artist's songs. With no match the body is an empty array.
        if (track.coverId.isEmpty() || !mentions(artist, track.artist)) {
            continue;
        }
        // [path start, path rest, name, width, height, divisor]: the square, widest one wins.
        const auto entry = [&track](int height) {
            return QJsonArray{QStringLiteral("covers/"),
                              QString(track.coverId + QStringLiteral(".png")),
                              track.title,
                              500,
                              height,
                              500};
        };
        const QJsonArray large = entry(500);
        const QJsonArray wide = entry(300);
        groups.append(QJsonArray{wide, large});
        break;
    }
    return QJsonDocument(groups).toJson(QJsonDocument::Compact);
}

QByteArray CoverService::musicBrainzJson(const QString& query) const {
    QString unescaped = query;
    // Search syntax escapes special characters with a backslash; "AC\/DC" has to become "AC/DC"
    // before it can contain the artist's name.
    unescaped.remove(QLatin1Char('\\'));
    QJsonArray releases;
    for (const PlaylistTrack& track : playlist_.tracks()) {
        if (track.releaseId.isEmpty() || !mentions(unescaped, track.artist)) {
            continue;
        }
        releases.append(QJsonObject{
            {QStringLiteral("id"), track.releaseId},
            {QStringLiteral("score"), 100},
            {QStringLiteral("title"), track.title},
            {QStringLiteral("status"), QStringLiteral("Official")},
            {QStringLiteral("artist-credit"),
             QJsonArray{QJsonObject{{QStringLiteral("name"), track.artist}}}},
        });
        break;
    }
    const QJsonObject object{
        {QStringLiteral("created"), QStringLiteral("2026-01-01T00:00:00.000Z")},
        {QStringLiteral("count"), releases.size()},
        {QStringLiteral("offset"), 0},
        {QStringLiteral("releases"), releases},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray CoverService::png(const QString& id) {
    if (const auto found = images_.constFind(id); found != images_.constEnd()) {
        return *found;
    }
    // The explicit hash seed bypasses Qt's per-process random one, which would change the colours
    // from run to run.
    const size_t seed = qHash(id, 7);
    const QColor first = QColor::fromHsv(int(seed % 360), 170, 230);
    // Uses the part of the hash that the first hue drops: a hash of 725 gives hues 5 and 122.
    const QColor second = QColor::fromHsv(int((seed / 360 + 120) % 360), 200, 90);
    QImage image(500, 500, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 500, 500);
    background.setColorAt(0, first);
    background.setColorAt(1, second);
    painter.fillRect(image.rect(), background);
    QRadialGradient disc(250, 250, 160);
    disc.setColorAt(0, QColor(255, 255, 255, 200));
    disc.setColorAt(0.15, QColor(20, 20, 20, 230));
    disc.setColorAt(1, QColor(20, 20, 20, 40));
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(QPointF(250, 250), 160, 160);
    painter.end();

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    images_.insert(id, bytes);
    return bytes;
}
