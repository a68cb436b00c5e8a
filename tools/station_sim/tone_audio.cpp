/*
 * Produces the encoded tone loop that a mount repeats, along with the table of frame starts used
 * to find positions in it. prepare() runs ffmpeg unless the cache already holds the file, reads
 * it, lets frameOffsets() walk the frame headers and cuts the data to the wanted number of frames.
 * Failures come back as an empty loop with a message written through `error`, which must therefore
 * point to a string.
 */
#include "tone_audio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

namespace {

constexpr int mp3SamplesPerFrame = 1152;
constexpr int aacSamplesPerFrame = 1024;

// MPEG-1 Layer III bitrates (kbit/s) by index; the simulator only encodes MPEG-1.
constexpr int mp3Bitrates[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int mp3SampleRates[4] = {44100, 48000, 32000, 0};

qint64 mp3FrameLength(const uchar* h) {
    // The mask leaves out the lowest bit, which only tells whether a checksum follows, so both
    // variants pass.
    if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFA) {  // sync, MPEG-1, Layer III
        return 0;
    }
    const int bitrate = mp3Bitrates[h[2] >> 4];
    const int rate = mp3SampleRates[(h[2] >> 2) & 3];
    if (bitrate == 0 || rate == 0) {
        return 0;
    }
    const int padding = (h[2] >> 1) & 1;
    // A frame of 1152 samples is 144 bytes per bit/s over the sample rate. At 128 kbit/s and 44100
    // Hz that is 417 after rounding down, or 418 with the padding byte.
    return 144 * bitrate * 1000 / rate + padding;
}

qint64 adtsFrameLength(const uchar* h) {
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) {  // sync, layer 0
        return 0;
    }
    // The 13-bit length is spread over three bytes and includes the header. With the low bits of
    // h[3] zero, h[4] = 46 and 3 in the top bits of h[5], it is 46 * 8 + 3 = 371.
    return (qint64(h[3] & 0x03) << 11) | (qint64(h[4]) << 3) | (h[5] >> 5);
}

}  // namespace

QString ToneAudio::toneExpression() {
    // The inner term is the whole second modulo 60: t = 61.5 gives 1, so 440 Hz. Frequencies are
    // whole numbers, so the sine is zero at each full second and the tones join without a jump. A
    // bare comma would separate filters in ffmpeg's graph syntax, and this form has none.
    return QStringLiteral("0.5*sin(2*PI*(400+40*(floor(t)-60*floor(t/60)))*t)");
}

QList<qint64> ToneAudio::frameOffsets(const QByteArray& data, Format format) {
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const qint64 size = data.size();
    const int headerSize = format == Format::mp3 ? 4 : 7;
    auto lengthAt = [&](qint64 at) -> qint64 {
        if (at + headerSize > size) {
            return 0;
        }
        return format == Format::mp3 ? mp3FrameLength(bytes + at) : adtsFrameLength(bytes + at);
    };
    // Skip anything before the first frame (a tag), demanding a second header right behind it.
    qint64 at = 0;
    while (at + headerSize <= size) {
        const qint64 length = lengthAt(at);
        // One match could be chance, as tag or audio bytes can look like a header. The next header
        // must sit exactly where this length points, so a lone frame with nothing behind it is not
        // accepted.
        if (length > 0 && lengthAt(at + length) > 0) {
            break;
        }
        ++at;
    }
    QList<qint64> offsets;
    while (at + headerSize <= size) {
        const qint64 length = lengthAt(at);
        // A length of 0 means no valid header or too few bytes left for one. The second test drops
        // a last frame that is cut off.
        if (length < headerSize || at + length > size) {
            break;
        }
        offsets.append(at);
        at += length;
    }
    return offsets;
}

EncodedLoop ToneAudio::prepare(Format format, int bitrateKbps, int loopSeconds,
                               const QString& cacheDir, QString* error) {
    const bool mp3 = format == Format::mp3;
    // The name is the whole cache key. A change to the tone expression or the ffmpeg arguments
    // needs a new name, or files from earlier runs stay in use.
    const QString name = QStringLiteral("tones-v1-%1s-%2k.%3")
                             .arg(loopSeconds)
                             .arg(bitrateKbps)
                             .arg(mp3 ? QStringLiteral("mp3") : QStringLiteral("aac"));
    const QString path = QDir(cacheDir).filePath(name);
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(cacheDir);
        // Encoded to a temporary name first, so a killed run leaves no half file to reuse.
        const QString partial = path + QStringLiteral(".part");
        // The expression appears twice for two equal channels. One second more than the loop is
        // encoded, to have frames to spare when cutting, and "-y" overwrites a partial file left
        // by an earlier run.
        QStringList arguments{
            QStringLiteral("-hide_banner"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-y"),
            QStringLiteral("-f"),
            QStringLiteral("lavfi"),
            QStringLiteral("-i"),
            QStringLiteral("aevalsrc=%1|%1:s=%2:d=%3")
                .arg(toneExpression())
                .arg(sampleRate)
                .arg(loopSeconds + 1),
            QStringLiteral("-map_metadata"),
            QStringLiteral("-1"),
            QStringLiteral("-b:a"),
            QStringLiteral("%1k").arg(bitrateKbps),
        };
        // The format is named because ffmpeg cannot tell it from the ".part" ending. For mp3 the
        // info frame is switched off too: it parses like an ordinary frame and would be counted as
        // the first one, pushing the tones back.
        if (mp3) {
            arguments << QStringLiteral("-c:a") << QStringLiteral("libmp3lame")
                      << QStringLiteral("-write_xing") << QStringLiteral("0")
                      << QStringLiteral("-id3v2_version") << QStringLiteral("0")
                      << QStringLiteral("-f") << QStringLiteral("mp3");
        } else {
            arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-f")
                      << QStringLiteral("adts");
        }
        arguments << partial;
        QProcess ffmpeg;
        // Passes ffmpeg's own messages on to this program's stderr, where they can explain a
        // failed run.
        ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        // The wait also fails when ffmpeg cannot be started or still runs after 120 s. The exit
        // code means something only after a normal exit, hence the order.
        if (!ffmpeg.waitForFinished(120'000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
            ffmpeg.exitCode() != 0) {
            *error =
                QStringLiteral("ffmpeg failed to encode %1: %2").arg(name, ffmpeg.errorString());
            QFile::remove(partial);
            return {};
        }
        // QFile::rename() does not overwrite, so a file that has appeared under this name
        // meanwhile must go first.
        QFile::remove(path);
        if (!QFile::rename(partial, path)) {
            *error = QStringLiteral("cannot move %1 into place").arg(path);
            return {};
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    EncodedLoop loop;
    const QByteArray data = file.readAll();
    const int samplesPerFrame = mp3 ? mp3SamplesPerFrame : aacSamplesPerFrame;
    loop.samplesPerFrame = samplesPerFrame;
    loop.sampleRate = sampleRate;
    QList<qint64> offsets = frameOffsets(data, format);
    // Exactly the loop's length, so second k of the stream carries tone k even after repeats.
    const qsizetype wanted = qsizetype(qint64(loopSeconds) * sampleRate / samplesPerFrame);
    if (offsets.size() < wanted) {
        *error = QStringLiteral("%1 holds %2 frames, %3 needed")
                     .arg(path)
                     .arg(offsets.size())
                     .arg(wanted);
        return {};
    }
    const qint64 first = offsets.first();
    // The start of the first surplus frame, or the end of the data when there is none.
    const qint64 end = wanted < offsets.size() ? offsets[wanted] : data.size();
    loop.bytes = data.mid(first, end - first);
    offsets.resize(wanted);
    // The bytes before the first frame were cut away, so the offsets shift by the same amount and
    // the first becomes 0.
    for (qint64& offset : offsets) {
        offset -= first;
    }
    loop.frameOffsets = std::move(offsets);
    return loop;
}
