/*
 * Turns one audio source into PCM on a worker thread: bytes from the SourceReader pass through a
 * custom AVIOContext to the demuxer, packets to the decoder, frames to the FrameResampler and
 * converted samples into the PcmBuffer. run() performs these stages in order and reports through
 * the events, while start(), stop() and joinAfterHandover() only manage its thread. The reader's
 * interrupted flag is the common stop signal: it ends blocking reads and silences the events. When
 * the input ends or fails after opening, inputEnded may take over, and then the buffer is left
 * open for the next input.
 */
#include "audio/ffmpeg_decoder.h"

#include <QByteArray>
#include <QDebug>
#include <algorithm>
#include <cstring>

#include "audio/adts_sync.h"
#include "audio/frame_resampler.h"
#include "audio/pcm_buffer.h"
#include "audio/source_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kIoBufferBytes = 32 * 1024;
// Bounds the look at an unknown content type; a forced format reads no further than it needs.
constexpr int kProbeBytes = 64 * 1024;
// A stream joined mid-frame loses a frame or two; this many failures in a row is not audio.
constexpr int kMaxBadPacketsInARow = 32;

QString errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

struct FormatCloser {
    // The libav free functions take the address of a pointer and null it. Here that is the
    // deleter's own parameter, so the unique_ptr is not touched; the deleters below work the same
    // way.
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// After avformat_close_input: the buffer may have been reallocated, so free io->buffer.
struct IoFreer {
    void operator()(AVIOContext* io) const {
        // avio_context_free releases only the context, so its buffer has to go first, while the
        // field can still be read.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Picks the demuxer from the media type without its parameters, in any case: "Audio/MPEG; x=1"
// becomes "audio/mpeg" and gives mp3. A null result makes avformat_open_input probe the data
// instead.
const AVInputFormat* inputFormatFor(const QString& contentType) {
    const QString mime = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (mime == u"audio/mpeg" || mime == u"audio/mp3" || mime == u"audio/mpeg3" ||
        mime == u"audio/x-mpeg") {
        return av_find_input_format("mp3");
    }
    if (mime == u"audio/aac" || mime == u"audio/aacp" || mime == u"audio/x-aac" ||
        mime == u"audio/x-aacp") {
        return av_find_input_format("aac");
    }
    return nullptr;
}

// libavformat's raw ADTS demuxer goes by the name "aac". Null, the probed case, counts as not
// ADTS.
bool isAdts(const AVInputFormat* format) {
    return format && std::strcmp(format->name, "aac") == 0;
}

/// What the demuxer reads: the bytes read ahead to find the first frame, from that frame on,
/// then the reader's.
struct Input {
    SourceReader* reader = nullptr;
    QByteArray ahead;
    qsizetype aheadAt = 0;
};

// The AVIOContext's read callback. It may return less than asked, so the read-ahead bytes and the
// reader's are never mixed in one call: with 40000 bytes ahead and a size of 32768, the calls give
// 32768, then 7232, and the third goes to the reader.
int readPacket(void* opaque, uint8_t* buffer, int size) {
    auto* input = static_cast<Input*>(opaque);
    if (input->aheadAt < input->ahead.size()) {
        const qsizetype n = std::min<qsizetype>(size, input->ahead.size() - input->aheadAt);
        std::memcpy(buffer, input->ahead.constData() + input->aheadAt, size_t(n));
        input->aheadAt += n;
        if (input->aheadAt == input->ahead.size()) {
            // Frees the read-ahead memory once it is used up; with both size and position at zero,
            // later calls go straight to the reader.
            input->ahead = QByteArray();
            input->aheadAt = 0;
        }
        return int(n);
    }
    return input->reader->read(buffer, size);
}

// libavformat polls this during blocking work, and a nonzero result makes it give up, so stop()
// also takes effect inside an open or a read.
int interruptRequested(void* opaque) {
    return static_cast<SourceReader*>(opaque)->isInterrupted() ? 1 : 0;
}

/// Reads until the first whole ADTS frame is found and keeps the bytes from there on. Gives
/// up (keeping everything) at the end of the data or after kProbeBytes, and leaves it to the
/// demuxer.
void skipToFirstAdtsFrame(Input& input) {
    char chunk[4096];
    // The limit is tested before each read, so the last chunk may pass it: at most 65535 + 4096 =
    // 69631 bytes are held.
    while (input.ahead.size() < kProbeBytes) {
        const int n = input.reader->read(reinterpret_cast<uint8_t*>(chunk), sizeof chunk);
        if (n <= 0) {
            return;  // the demuxer's first read meets the same end
        }
        input.ahead.append(chunk, n);
        // Searches everything gathered so far, not just the new chunk, so a frame split between
        // two reads is still found.
        const AdtsSync::Result sync = AdtsSync::find(input.ahead);
        if (sync.outcome == AdtsSync::Outcome::found) {
            if (sync.offset > 0) {
                qInfo().noquote() << QStringLiteral(
                                         "[player] joined mid-frame: %1 bytes before the first "
                                         "whole frame skipped")
                                         .arg(sync.offset);
                // Nothing has been served from `ahead` yet, so cutting its front leaves aheadAt =
                // 0 valid. This has to happen before the demuxer's first read.
                input.ahead.remove(0, sync.offset);
            }
            return;
        }
    }
    qInfo().noquote() << QStringLiteral(
                             "[player] no run of ADTS frames in the first %1 bytes; the demuxer "
                             "takes them as they are")
                             .arg(input.ahead.size());
}

}  // namespace

FfmpegDecoder::FfmpegDecoder(std::unique_ptr<SourceReader> reader, std::shared_ptr<PcmBuffer> pcm,
                             QAudioFormat outputFormat, Events events)
    : reader_(std::move(reader)),
      pcm_(std::move(pcm)),
      outputFormat_(outputFormat),
      events_(std::move(events)) {}

// The thread's function uses `this`, so it must be joined before the members are destroyed.
FfmpegDecoder::~FfmpegDecoder() {
    stop();
}

void FfmpegDecoder::start() {
    if (!thread_) {
        thread_.reset(QThread::create([this] { run(); }));
        thread_->setObjectName(QStringLiteral("audio-decode"));
        thread_->start();
    }
}

void FfmpegDecoder::stop() {
    // The reader comes first because run() tests its flag before raising an event. If the buffer
    // were interrupted first, a refused write could reach inputEnded as a normal end with an empty
    // failure.
    reader_->interrupt();
    if (!handedOver_) {
        // The decode thread may be blocked in a write to a full buffer, which only this releases.
        // After a handover the buffer belongs to the next decoder and must not be interrupted.
        pcm_->interrupt();
    }
    if (thread_) {
        thread_->wait();
        thread_.reset();
    }
}

// Call it from outside the events: they run on the decode thread, which cannot wait for itself.
// The flag stays set, so the destructor's stop() spares the shared buffer too.
void FfmpegDecoder::joinAfterHandover() {
    handedOver_ = true;
    reader_->interrupt();
    if (thread_) {
        thread_->wait();
        thread_.reset();
    }
}

// The locals are destroyed in reverse order on each return, and the order of declaration matters:
// `source` has to outlive `io`, which holds its address, and `io` has to outlive `input`.
void FfmpegDecoder::run() {
    // Every event below is skipped once stop() has begun: nobody listens any more.
    auto openFailed = [this](const QString& message) {
        if (!reader_->isInterrupted()) {
            events_.openFailed(message);
        }
    };
    auto failed = [this](const QString& message) {
        if (!reader_->isInterrupted()) {
            events_.failed(message);
        }
    };
    // The end of this input: handed to the caller's next input, else the buffer's end.
    auto handedOver = [this](const QString& failure) {
        return !reader_->isInterrupted() && events_.inputEnded && events_.inputEnded(failure);
    };
    // Picks the most telling cause: the reader's own message first, then a plain end of data, and
    // the libav code only when the reader knows of no reason.
    auto inputError = [this](int error, const QString& what) -> QString {
        if (!reader_->errorMessage().isEmpty()) {
            return reader_->errorMessage();
        }
        if (reader_->atEnd()) {
            return QStringLiteral("the stream ended before any audio");
        }
        return what + errorText(error);
    };

    if (!reader_->open()) {
        openFailed(reader_->errorMessage());
        return;
    }
    const AVInputFormat* forced = inputFormatFor(reader_->contentType());
    Input source;
    source.reader = reader_.get();
    if (isAdts(forced)) {
        skipToFirstAdtsFrame(source);
    }

    // The buffer has to come from av_malloc, since libavformat may free it and allocate another.
    // Without a seek callback the input is treated as not seekable.
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    AVIOContext* rawIo = ioBuffer ? avio_alloc_context(ioBuffer, kIoBufferBytes, 0, &source,
                                                       &readPacket, nullptr, nullptr)
                                  : nullptr;
    if (!rawIo) {
        // Covers both failures: av_free accepts null when the buffer itself was not allocated.
        av_free(ioBuffer);
        openFailed(QStringLiteral("out of memory"));
        return;
    }
    const std::unique_ptr<AVIOContext, IoFreer> io(rawIo);

    AVFormatContext* rawInput = avformat_alloc_context();
    if (!rawInput) {
        openFailed(QStringLiteral("out of memory"));
        return;
    }
    rawInput->pb = io.get();
    // Marks `pb` as ours, so that closing the input leaves it for IoFreer.
    rawInput->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Set before the open, which already reads from the source and must be interruptible.
    rawInput->interrupt_callback = {&interruptRequested, reader_.get()};
    rawInput->format_probesize = kProbeBytes;
    rawInput->probesize = kProbeBytes;
    // On failure avformat_open_input frees the context (not the custom io).
    int result = avformat_open_input(&rawInput, nullptr, forced, nullptr);
    if (result < 0) {
        openFailed(inputError(result, QStringLiteral("cannot open the audio stream: ")));
        return;
    }
    // Declared after `io`, so closed before it is freed.
    const std::unique_ptr<AVFormatContext, FormatCloser> input(rawInput);

    // Not av_find_best_stream: it skips streams whose rate is not known yet, and without a
    // stream-info pass it is not known before the first frame is decoded.
    int index = -1;
    // Takes the first audio stream and passes over others, such as a cover picture in an MP3.
    for (unsigned i = 0; i < input->nb_streams && index < 0; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            index = int(i);
        }
    }
    if (index < 0) {
        openFailed(QStringLiteral("no audio stream"));
        return;
    }
    const AVCodec* codec = avcodec_find_decoder(input->streams[index]->codecpar->codec_id);
    if (!codec) {
        openFailed(QStringLiteral("no decoder for the audio stream"));
        return;
    }
    const std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!decoder || !packet || !frame) {
        openFailed(QStringLiteral("out of memory"));
        return;
    }
    result = avcodec_parameters_to_context(decoder.get(), input->streams[index]->codecpar);
    if (result >= 0) {
        // Packet timestamps are in the stream's time base, which the decoder cannot know
        // otherwise; it has to be set before avcodec_open2.
        decoder->pkt_timebase = input->streams[index]->time_base;
        result = avcodec_open2(decoder.get(), codec, nullptr);
    }
    if (result < 0) {
        openFailed(QStringLiteral("cannot open the decoder: ") + errorText(result));
        return;
    }
    // Reads up to the first audio packet before reporting success, so a source that opens but
    // delivers nothing still ends in openFailed. That packet stays loaded for the main loop.
    while ((result = av_read_frame(input.get(), packet.get())) >= 0 &&
           packet->stream_index != index) {
        av_packet_unref(packet.get());
    }
    if (result < 0) {
        openFailed(inputError(result, QStringLiteral("cannot read the audio stream: ")));
        return;
    }
    // `opened` is called directly, without a lambda that checks for the stop, so the check stands
    // here.
    if (reader_->isInterrupted()) {
        return;
    }
    events_.opened(
        QStringLiteral("format=%1 codec=%2")
            .arg(QString::fromLatin1(input->iformat->name), QString::fromLatin1(codec->name)));

    FrameResampler resampler(outputFormat_);
    // write() blocks while the buffer is full, which holds back decoding and reading to the pace
    // of playback. It returns false only once the buffer is interrupted.
    const FrameResampler::Sink toBuffer = [this](const char* data, qsizetype bytes) {
        return pcm_->write(data, bytes);
    };
    int badInARow = 0;
    QString failure;  // stays empty when the run ends because stop() began
    // False ends the run: stopped, or failed with `failure`.
    auto decode = [&](const AVPacket* toDecode) {
        const int sent = avcodec_send_packet(decoder.get(), toDecode);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) {
            // Send and receive failures share this count, and a decoded frame resets it. 32
            // failures in a row are skipped over; the 33rd ends the run.
            if (++badInARow > kMaxBadPacketsInARow) {
                failure = QStringLiteral("undecodable audio: ") + errorText(sent);
                return false;
            }
            return true;
        }
        while (true) {
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return true;
            }
            if (received < 0) {
                if (++badInARow > kMaxBadPacketsInARow) {
                    failure = QStringLiteral("undecodable audio: ") + errorText(received);
                    return false;
                }
                return true;
            }
            badInARow = 0;
            const bool written = resampler.convert(frame.get(), toBuffer);
            av_frame_unref(frame.get());
            if (!written) {
                // Empty when the buffer refused the samples rather than the conversion failing.
                failure = resampler.errorMessage();
                return false;
            }
        }
    };

    // Each pass handles the loaded packet and then reads the next, because the first one was read
    // before `opened`.
    while (true) {
        if (packet->stream_index == index) {
            const bool goOn = decode(packet.get());
            av_packet_unref(packet.get());
            if (!goOn) {
                // After a stop, `failure` is empty and both handedOver() and failed() do nothing,
                // so the run ends silently.
                if (!handedOver(failure)) {
                    failed(failure);
                }
                return;
            }
        } else {
            av_packet_unref(packet.get());
        }
        result = av_read_frame(input.get(), packet.get());
        if (result >= 0) {
            continue;
        }
        if (reader_->isInterrupted()) {
            return;
        }
        // A demuxer may report another error than AVERROR_EOF when the data stops inside a frame.
        // If the reader reached its end without an error, that still counts as a normal end.
        if (result == AVERROR_EOF || (reader_->atEnd() && reader_->errorMessage().isEmpty())) {
            break;
        }
        const QString message =
            QStringLiteral("audio input failed: ") +
            (reader_->errorMessage().isEmpty() ? errorText(result) : reader_->errorMessage());
        if (!handedOver(message)) {
            failed(message);
        }
        return;
    }
    // The end of the data: what the decoder and the resampler still hold, then the end mark.
    if (!decode(nullptr) || !resampler.flush(toBuffer)) {
        // `failure` is set only by decode(); when it is empty, the flush was what failed.
        const QString message = failure.isEmpty() ? resampler.errorMessage() : failure;
        if (!handedOver(message)) {
            failed(message);
        }
        return;
    }
    // The stream opened but gave no sample, for instance because its few packets were all
    // undecodable. That is reported as a failure instead of a normal end.
    if (resampler.framesOut() == 0) {
        const QString message = QStringLiteral("the stream ended without decodable audio");
        if (!handedOver(message)) {
            failed(message);
        }
        return;
    }
    // An empty failure tells the caller of a normal end. If nobody continues, finish() lets the
    // reader play out what is left.
    if (!handedOver(QString())) {
        pcm_->finish();
    }
}
