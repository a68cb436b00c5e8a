#pragma once
#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

/// Audio as a live mount sends it: frames from the first byte to the last, no ID3 tag at either
/// end and no Xing/Info frame (the header frame an encoder puts at the start of a file, which a
/// live source never sends).
struct LiveStream {
    enum class Codec { mp3, aac };

    Codec codec = Codec::mp3;
    int bitrateKbps = 128;
    int sampleRate = 44100;
    int channels = 2;
    double seconds = 4;
    /// An ffmpeg aevalsrc expression to encode; a 440 Hz sine when empty.
    QString expression;

    QString describe() const {
        return QStringLiteral("%1 %2k %3 Hz %4 ch %5 s")
            .arg(codec == Codec::mp3 ? QStringLiteral("mp3") : QStringLiteral("aac"))
            .arg(bitrateKbps)
            .arg(sampleRate)
            .arg(channels)
            .arg(seconds);
    }
};

/// Encodes `stream` with the ffmpeg program into `path` and returns the bytes; empty (with the
/// encoder's complaint logged) when it fails.
inline QByteArray encodeLiveStream(const QString& path, const LiveStream& stream) {
    const QString source = stream.expression.isEmpty()
                               ? QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2")
                                     .arg(stream.sampleRate)
                                     .arg(stream.seconds)
                               : QStringLiteral("aevalsrc=%1:s=%2:d=%3")
                                     .arg(stream.expression)
                                     .arg(stream.sampleRate)
                                     .arg(stream.seconds);
    QStringList args{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    args += {"-f", "lavfi", "-i", source, "-ac", QString::number(stream.channels)};
    args += {"-b:a", QStringLiteral("%1k").arg(stream.bitrateKbps), "-map_metadata", "-1"};
    if (stream.codec == LiveStream::Codec::mp3) {
        // No Xing/Info frame, no ID3 tag at either end.
        args += {"-c:a", "libmp3lame", "-f", "mp3", "-write_xing", "0"};
        args += {"-id3v2_version", "0", "-write_id3v1", "0"};
    } else {
        args += {"-c:a", "aac", "-f", "adts"};
    }
    args << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (!ffmpeg.waitForFinished(120'000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        qWarning().noquote() << "ffmpeg failed on" << stream.describe()
                             << ffmpeg.readAllStandardError();
        return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A tone as the mounts of the tests carry it: 128 kbit/s MP3, 4 s of 440 Hz.
inline QByteArray encodeLiveMp3(const QString& path) {
    return encodeLiveStream(path, LiveStream{});
}

/// What a frame header at a position says; `length` 0 when there is no valid header there.
struct FrameHeader {
    qsizetype length = 0;
    int sampleRate = 0;
    int channels = 0;
    /// The fields that stay the same from frame to frame of one stream.
    quint32 fixedBits = 0;
};

/// The MPEG audio Layer III (MPEG-1, 2 and 2.5) or ADTS header at `at` in `bytes`.
inline FrameHeader frameHeaderAt(const QByteArray& bytes, qsizetype at, LiveStream::Codec codec) {
    const auto* h = reinterpret_cast<const uchar*>(bytes.constData()) + at;
    if (at < 0 || at + 7 > bytes.size() || h[0] != 0xFF) {
        return {};
    }
    FrameHeader header;
    if (codec == LiveStream::Codec::mp3) {
        // Version: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5; layer 1 is Layer III.
        const int version = (h[1] >> 3) & 3;
        if ((h[1] & 0xE0) != 0xE0 || version == 1 || ((h[1] >> 1) & 3) != 1) {
            return {};
        }
        static constexpr int mpeg1Kbps[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                              112, 128, 160, 192, 224, 256, 320, 0};
        static constexpr int mpeg2Kbps[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                              64, 80, 96, 112, 128, 144, 160, 0};
        static constexpr int mpeg1Rates[4] = {44100, 48000, 32000, 0};
        const int kbps = (version == 3 ? mpeg1Kbps : mpeg2Kbps)[h[2] >> 4];
        int rate = mpeg1Rates[(h[2] >> 2) & 3];
        rate = version == 3 ? rate : version == 2 ? rate / 2 : rate / 4;
        if (kbps == 0 || rate == 0) {
            return {};
        }
        const int padding = (h[2] >> 1) & 1;
        header.length = (version == 3 ? 144 : 72) * kbps * 1000 / rate + padding;
        header.sampleRate = rate;
        header.channels = (h[3] >> 6) == 3 ? 1 : 2;
        header.fixedBits = quint32(h[1]) << 8 | (h[2] & 0x0C);
        return header;
    }
    if ((h[1] & 0xF6) != 0xF0) {  // sync, layer 0
        return {};
    }
    static constexpr int adtsRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                          16000, 12000, 11025, 8000,  7350,  0,     0,     0};
    header.sampleRate = adtsRates[(h[2] >> 2) & 0x0F];
    header.channels = ((h[2] & 1) << 2) | (h[3] >> 6);
    header.length = (qsizetype(h[3] & 0x03) << 11) | (qsizetype(h[4]) << 3) | (h[5] >> 5);
    if (header.sampleRate == 0 || header.length < ((h[1] & 1) ? 7 : 9)) {
        return {};
    }
    header.fixedBits = quint32(h[1]) << 16 | quint32(h[2] & 0xFD) << 8 | (h[3] & 0xC0);
    return header;
}

/// Start of every frame when `bytes` is nothing but frames from the first byte to the last;
/// empty when anything else is in there.
inline QList<qsizetype> frameStarts(const QByteArray& bytes, LiveStream::Codec codec) {
    QList<qsizetype> starts;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const FrameHeader header = frameHeaderAt(bytes, at, codec);
        if (header.length == 0 || at + header.length > bytes.size() ||
            (!starts.isEmpty() &&
             header.fixedBits != frameHeaderAt(bytes, starts.first(), codec).fixedBits)) {
            return {};
        }
        starts << at;
        at += header.length;
    }
    return starts;
}

/// The first offset in `bytes` at which three frame headers follow one another; -1 when there
/// is none. Where a listener that joined mid-frame hears its first whole frame.
inline qsizetype firstFrameRun(const QByteArray& bytes, LiveStream::Codec codec) {
    for (qsizetype start = 0; start < bytes.size(); ++start) {
        const FrameHeader first = frameHeaderAt(bytes, start, codec);
        qsizetype at = start;
        int run = 0;
        for (FrameHeader header = first;
             run < 3 && header.length > 0 && header.fixedBits == first.fixedBits;
             header = frameHeaderAt(bytes, at, codec)) {
            ++run;
            at += header.length;
        }
        if (run == 3) {
            return start;
        }
    }
    return -1;
}
