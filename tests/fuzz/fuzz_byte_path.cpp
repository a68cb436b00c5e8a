// libFuzzer target: the byte path of playback. The body arrives in pieces, loses its ICY
// metadata blocks, goes through the time-shift buffer the way TimeShiftAudioSource serves a
// live read, and is decoded to PCM by FfmpegDecoder through SourceReader and PcmBuffer.
//
// The input starts with a header that picks what a server and the listener would:
//   0      content type (bits 0-1), output format (bits 2-3), rewind or live edge (bit 4)
//   1-2    ICY metadata interval, little endian; 0 = no metadata
//   3      pieces received before the player asks (the rest arrive while it reads)
//   4      clock step per piece, quarter seconds (old pieces leave the 60 s window)
//   5-6    rewind offset in bytes, little endian
//   7-10   piece sizes, used in turn
// and the rest is the body as the server sends it.
#include <qcoro/qcorotask.h>
#include <QAudioFormat>
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_byte_stream.h"
#include "audio/audio_source.h"
#include "audio/ffmpeg_decoder.h"
#include "audio/icy_metadata_stripper.h"
#include "audio/pcm_buffer.h"
#include "audio/source_reader.h"
#include "audio/time_shift_audio_source.h"
#include "audio/time_shift_buffer.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr size_t kHeaderBytes = 11;
// Enough to decode a few seconds; past it the run stops the decoder, as a pause would.
constexpr qsizetype kMaxPcmBytes = 256 * 1024;

const QString contentTypes[] = {
    QStringLiteral("audio/mpeg"),
    QStringLiteral("audio/aac"),
    QStringLiteral("application/octet-stream"),  // probed
    QStringLiteral("Audio/AACP; charset=x"),
};

QAudioFormat outputFormat(int index) {
    QAudioFormat format;
    // The player's own choice, and what an output device may prefer instead.
    switch (index) {
        case 1:
            format.setSampleRate(44100);
            format.setChannelCount(2);
            format.setSampleFormat(QAudioFormat::Float);
            break;
        case 2:
            format.setSampleRate(22050);
            format.setChannelCount(1);
            format.setSampleFormat(QAudioFormat::Int32);
            break;
        default:
            format.setSampleRate(48000);
            format.setChannelCount(2);
            format.setSampleFormat(QAudioFormat::Int16);
            break;
    }
    return format;
}

qsizetype pieceSize(uint8_t code) {
    // 1 to 64 bytes (a block split anywhere), then up to 12 KB (a network read).
    return code < 64 ? code + 1 : (code - 63) * 64;
}

/// What the ICY stripper must make of the whole body, byte by byte.
QByteArray referenceStrip(const QByteArray& body, qint64 interval) {
    QByteArray audio;
    qint64 audioLeft = interval;
    qint64 metadataLeft = 0;
    for (const char c : body) {
        if (metadataLeft > 0) {
            if (--metadataLeft == 0) {
                audioLeft = interval;
            }
        } else if (audioLeft > 0) {
            audio.append(c);
            --audioLeft;
        } else {
            metadataLeft = qint64(quint8(c)) * 16;
            if (metadataLeft == 0) {
                audioLeft = interval;
            }
        }
    }
    return audio;
}

/// The one answer of a live read, already written: the decoder reads it at its own pace.
class PreparedSource : public AudioSource {
public:
    PreparedSource(std::shared_ptr<AudioByteStream> stream, QString contentType)
        : stream_(std::move(stream)), contentType_(std::move(contentType)) {}

    QCoro::Task<AudioSourceResponse> request(std::optional<qint64> start,
                                             std::optional<qint64>) override {
        ++requests;
        AudioSourceResponse response;
        response.rangeRequestsSupported = true;
        response.contentLength = TimeShiftAudioSource::openEndedContentLength(start.value_or(0));
        response.offset = start;
        response.contentType = contentType_;
        response.stream = stream_;
        co_return response;
    }

    int requests = 0;

private:
    std::shared_ptr<AudioByteStream> stream_;
    QString contentType_;
};

struct Outcome {
    QMutex mutex;
    int opened = 0;
    int openFailed = 0;
    int failed = 0;
    bool emptyMessage = false;

    bool ended() {
        QMutexLocker locker(&mutex);
        return openFailed > 0 || failed > 0;
    }
};

uint16_t le16(const uint8_t* at) {
    return uint16_t(at[0] | (at[1] << 8));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    // The decoder's requests run on this thread's event loop, as on the player's main thread.
    // Its own arguments: QCoreApplication may take some out, and libFuzzer reads them after.
    static int appArgc = 1;
    static char* appArgv[] = {(*argv)[0], nullptr};
    static QCoreApplication app(appArgc, appArgv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes) {
        return 0;
    }
    const uint8_t flags = data[0];
    const QString contentType = contentTypes[flags & 3];
    const QAudioFormat format = outputFormat((flags >> 2) & 3);
    const bool rewind = (flags & 0x10) != 0;
    const uint16_t interval = le16(data + 1);
    const qsizetype piecesBeforeRequest = data[3];
    const qint64 stepMs = qint64(data[4]) * 250;
    const qint64 rewindBytes = le16(data + 5);
    const uint8_t* sizes = data + 7;
    const QByteArray body(reinterpret_cast<const char*>(data + kHeaderBytes),
                          qsizetype(size - kHeaderBytes));

    // The download: pieces as they arrive, ICY blocks removed, empty results dropped.
    std::optional<IcyMetadataStripper> stripper;
    if (interval > 0) {
        const QByteArray header = " " + QByteArray::number(interval) + " ";
        const std::optional<qint64> parsed = IcyMetadataStripper::parseInterval(header);
        if (parsed != interval) {
            __builtin_trap();
        }
        stripper.emplace(*parsed);
    }
    TimeShiftBuffer buffer;
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    auto stream = std::make_shared<AudioByteStream>();
    QByteArray audio;      // everything the stripper let through
    QByteArray delivered;  // what the player's read got
    std::optional<qint64> position;
    qint64 requestStart = 0;
    auto request = [&] {
        // TimeShiftAudioSource::request for a read without a range.
        if (rewind) {
            buffer.setRewindOffsetBytes(rewindBytes);
        }
        buffer.fixBaseOffset();
        requestStart = buffer.toAbsolute(0);
        if (requestStart < buffer.bufferStart() || requestStart > buffer.totalBytes()) {
            __builtin_trap();
        }
        qint64 copied = 0;
        for (const QByteArray& piece : buffer.copy(requestStart, buffer.totalBytes())) {
            stream->write(piece);
            delivered += piece;
            copied += piece.size();
        }
        position = requestStart + copied;
    };
    qsizetype at = 0;
    for (qsizetype index = 0; at < body.size(); ++index) {
        if (index == piecesBeforeRequest) {
            request();
        }
        const qsizetype n = std::min(pieceSize(sizes[index % 4]), body.size() - at);
        QByteArray piece = body.mid(at, n);
        at += n;
        if (stripper) {
            piece = stripper->strip(piece);
        }
        if (piece.isEmpty()) {
            continue;
        }
        audio += piece;
        now = now.addMSecs(stepMs);
        const qint64 start = buffer.append(piece, now);
        if (position) {
            const TimeShiftBuffer::Slice slice = TimeShiftBuffer::overlap(
                start, piece.size(), *position, std::numeric_limits<qint64>::max());
            if (!slice.isEmpty()) {
                const QByteArray part = piece.mid(slice.from, slice.to - slice.from);
                stream->write(part);
                delivered += part;
                *position = start + slice.to;
            }
        }
    }
    if (!position) {
        request();
    }
    stream->close();

    if (audio != (stripper ? referenceStrip(body, interval) : body) ||
        buffer.totalBytes() != audio.size() || delivered != audio.mid(requestStart)) {
        __builtin_trap();  // bytes lost, doubled or reordered on the way to the player
    }

    // The decoder reads that answer on its thread; this one serves its request and takes PCM.
    PreparedSource source(stream, contentType);
    QObject context;
    // Ready (and so woken) at the PCM cap or at the end of the data, whichever comes first;
    // the room above the mark takes the write that crosses it.
    auto pcm = std::make_shared<PcmBuffer>(2 * kMaxPcmBytes, kMaxPcmBytes, format.bytesPerFrame());
    auto wake = [&context] {
        QMetaObject::invokeMethod(
            &context, [] {}, Qt::QueuedConnection);
    };
    pcm->setReadyHandler(wake);
    Outcome outcome;
    auto note = [&](int Outcome::*counter, const QString& message) {
        {
            QMutexLocker locker(&outcome.mutex);
            ++(outcome.*counter);
            outcome.emptyMessage = outcome.emptyMessage || message.isEmpty();
        }
        wake();
    };
    FfmpegDecoder decoder(
        std::make_unique<SourceReader>(&source, &context), pcm, format,
        {.opened = [&](const QString& description) { note(&Outcome::opened, description); },
         .openFailed = [&](const QString& message) { note(&Outcome::openFailed, message); },
         .failed = [&](const QString& message) { note(&Outcome::failed, message); }});
    decoder.start();
    while (!outcome.ended() && !pcm->isReady()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    decoder.stop();
    static std::vector<char> chunk(64 * 1024);
    qint64 pcmBytes = 0;
    bool misaligned = false;
    while (const qsizetype n = pcm->read(chunk.data(), qsizetype(chunk.size()))) {
        misaligned = misaligned || n % format.bytesPerFrame() != 0;
        pcmBytes += n;
    }
    const bool finished = pcm->isDrained();

    QMutexLocker locker(&outcome.mutex);
    const bool oneOpening = outcome.opened + outcome.openFailed == 1;
    const bool failedAfterOpening = outcome.failed == 0 || outcome.opened == 1;
    const bool finishedWithAudio = !finished || (outcome.opened == 1 && pcmBytes > 0);
    if (!oneOpening || outcome.failed > 1 || !failedAfterOpening || !finishedWithAudio ||
        outcome.emptyMessage || misaligned || source.requests != 1) {
        __builtin_trap();
    }
    return 0;
}
