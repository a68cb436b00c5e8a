#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrlQuery>
#include <optional>

class Playlist;

/// The cover lookups: the operator's cover service ("/covers.php", group-array answers and the
/// images under "/covers/"), the music database ("/ws/2/release") and the cover archive
/// ("/release/<id>/front-500"). Images are generated PNGs, the same for the same id.
class CoverService : public QObject {
    Q_OBJECT

public:
    struct Answer {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
    };

    explicit CoverService(const Playlist& playlist, QObject* parent = nullptr);

    /// The answer for `path` with its query, or none when the path is not a cover path.
    std::optional<Answer> answer(const QString& path, const QUrlQuery& query);

    QByteArray coverServiceJson(const QString& artist) const;
    QByteArray musicBrainzJson(const QString& query) const;
    /// A 500×500 PNG for `id`.
    QByteArray png(const QString& id);

private:
    const Playlist& playlist_;
    QHash<QString, QByteArray> images_;
};
