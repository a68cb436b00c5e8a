#pragma once
#include <QAudioFormat>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct AVFrame;
struct SwrContext;

/// Converts decoded frames to one fixed output format with libswresample. Follows changes of
/// the input's rate, channels or sample format from frame to frame: HE-AAC may report half
/// its rate until SBR is detected, and a stream may switch formats.
class FrameResampler {
public:
    /// Takes converted whole frames; false stops the conversion (the reader went away).
    using Sink = std::function<bool(const char* data, qsizetype bytes)>;

    explicit FrameResampler(const QAudioFormat& output);
    ~FrameResampler();
    FrameResampler(const FrameResampler&) = delete;
    FrameResampler& operator=(const FrameResampler&) = delete;

    /// False when the sink refused or the conversion failed (then errorMessage() is set).
    bool convert(const AVFrame* frame, const Sink& sink);
    /// Hands out what the resampler still holds; call at the end of the data.
    bool flush(const Sink& sink);
    QString errorMessage() const { return error_; }
    /// Output frames handed to the sink so far.
    qint64 framesOut() const { return framesOut_; }

private:
    bool matches(const AVFrame* frame) const;
    bool configure(const AVFrame* frame);
    bool deliver(int frames, const Sink& sink);
    uint8_t* reserve(int frames);

    SwrContext* swr_ = nullptr;
    AVChannelLayout inLayout_{};
    int inRate_ = 0;
    int inFormat_ = -1;
    AVChannelLayout outLayout_{};
    AVSampleFormat outFormat_ = AV_SAMPLE_FMT_S16;
    int outRate_ = 48000;
    int outFrameBytes_ = 4;
    std::vector<uint8_t> buffer_;
    qint64 framesOut_ = 0;
    QString error_;
};
