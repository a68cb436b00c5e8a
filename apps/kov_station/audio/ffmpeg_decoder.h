#pragma once
#include <QAudioFormat>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>

class PcmBuffer;
class SourceReader;

/// Demuxes, decodes and resamples one source on its own thread into a PcmBuffer.
///
/// The input format follows the first answer's content type: audio/mpeg is MP3, audio/aac,
/// audio/aacp and audio/x-aac are AAC in ADTS (HE-AAC included). Any other type is probed from
/// the first bytes. The stream is never scanned ahead (no stream-info pass), so the first audio
/// of a live stream is decoded at once. A change of sample rate or channels mid-stream (HE-AAC's
/// SBR, a new stream) reconfigures the resampler. A stream joined mid-frame starts at its first
/// whole frame: the MP3 demuxer finds it itself, for ADTS the decoder does (see AdtsSync).
class FfmpegDecoder {
public:
    /// Each runs on the decode thread; at most one of openFailed, opened follows start(), and
    /// failed only after opened.
    struct Events {
        /// The input ended (`failure` empty) or failed, or its audio could not be decoded:
        /// true when the caller continues with another input into the same PcmBuffer, so the
        /// buffer is neither finished nor is `failed` reported. Absent: false.
        std::function<bool(const QString& failure)> inputEnded;
        /// The demuxer is open, the codec ready and the first packet read. `description` names
        /// the container and codec for the log.
        std::function<void(const QString& description)> opened;
        std::function<void(const QString& message)> openFailed;
        std::function<void(const QString& message)> failed;
    };

    FfmpegDecoder(std::unique_ptr<SourceReader> reader, std::shared_ptr<PcmBuffer> pcm,
                  QAudioFormat outputFormat, Events events);
    /// stop().
    ~FfmpegDecoder();
    FfmpegDecoder(const FfmpegDecoder&) = delete;
    FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

    void start();
    /// Interrupts reading and writing, joins the thread and cancels the stream being read.
    /// No event runs afterwards. Idempotent.
    void stop();
    /// Joins a decoder whose input ended and was handed over: the PcmBuffer stays usable for
    /// the decoder that continues into it.
    void joinAfterHandover();

private:
    void run();

    std::unique_ptr<SourceReader> reader_;
    std::shared_ptr<PcmBuffer> pcm_;
    const QAudioFormat outputFormat_;
    const Events events_;
    std::unique_ptr<QThread> thread_;
    bool handedOver_ = false;
};
