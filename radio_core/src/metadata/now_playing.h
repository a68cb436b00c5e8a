#pragma once

#include <QJsonObject>
#include <QString>

/// What the now-playing service says is on air. Immutable.
class NowPlaying {
public:
    /// An empty record: no title, no artist, no time stamp, no raw fields.
    NowPlaying() = default;
    NowPlaying(QString title, QString artist, QString reportedAt, QJsonObject raw);

    /// Reads "title", "author" and "date_time" as trimmed text (missing or null gives "");
    /// `raw` keeps the whole object. Throws MetadataException when one of them is not text.
    static NowPlaying fromJson(const QJsonObject& json);

    const QString& title() const { return title_; }
    const QString& artist() const { return artist_; }
    const QString& reportedAt() const { return reportedAt_; }
    const QJsonObject& raw() const { return raw_; }

    /// True when "radio kov" appears, in any letter case, in the title, the artist or any text
    /// of `raw` at any depth: the station's own announcement rather than a track.
    bool isStationMeta() const;
    /// A title and an artist, and not station meta.
    bool hasTrack() const;

    /// The recursive test of isStationMeta() for one JSON value.
    static bool rawValueContainsNeedle(const QJsonValue& value);

    friend bool operator==(const NowPlaying&, const NowPlaying&) = default;

private:
    QString title_;
    QString artist_;
    QString reportedAt_;
    QJsonObject raw_;
};
