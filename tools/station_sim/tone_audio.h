#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

/// One encoded loop of the tone sequence, cut to whole frames so it can repeat seamlessly.
struct EncodedLoop {
    QByteArray bytes;
    QList<qint64> frameOffsets;  // start of each frame in `bytes`
    int samplesPerFrame = 0;     // every frame of one format lasts the same
    int sampleRate = 0;
};

/// Encodes the tone sequence with the ffmpeg program into a cache folder (reused when a file
/// for the same parameters is already there). Second k of the loop is a sine of
/// 400 + 40 * (k mod 60) Hz.
class ToneAudio {
public:
    enum class Format { mp3, aac };

    static constexpr int sampleRate = 44100;

    /// An empty loop (and `error` set) when encoding or reading fails.
    static EncodedLoop prepare(Format format, int bitrateKbps, int loopSeconds,
                               const QString& cacheDir, QString* error);

    /// Offsets of consecutive frames from the first frame header on; stops at the first byte
    /// that does not start a frame.
    static QList<qint64> frameOffsets(const QByteArray& data, Format format);

    /// The ffmpeg aevalsrc expression for the loop.
    static QString toneExpression();
};
