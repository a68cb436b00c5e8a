/*
 * Converts frames to one fixed output format through an SwrContext that is rebuilt whenever the
 * input's sample format, rate or channel layout changes. convert() compares the frame with the
 * current setup, flushes and reconfigures on a difference, converts into a reused scratch buffer
 * and hands the result to the sink. The sink must be done with the data when it returns, as the
 * next conversion overwrites it. Call flush() after the last frame, or the samples held inside the
 * resampler are lost.
 */
#include "audio/frame_resampler.h"

#include <QDebug>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace {

// All results are packed formats, so the output is a single interleaved plane and one output
// pointer is enough. Anything not listed, Int16 included, becomes S16.
AVSampleFormat avSampleFormat(QAudioFormat::SampleFormat format) {
    switch (format) {
        case QAudioFormat::UInt8:
            return AV_SAMPLE_FMT_U8;
        case QAudioFormat::Int32:
            return AV_SAMPLE_FMT_S32;
        case QAudioFormat::Float:
            return AV_SAMPLE_FMT_FLT;
        default:
            return AV_SAMPLE_FMT_S16;
    }
}

QString errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

}  // namespace

FrameResampler::FrameResampler(const QAudioFormat& output)
    : outFormat_(avSampleFormat(output.sampleFormat())), outRate_(output.sampleRate()) {
    av_channel_layout_default(&outLayout_, output.channelCount());
    // Bytes of one sample for all channels, used for sizing and delivery: 2 channels of S16 give
    // 4.
    outFrameBytes_ = output.channelCount() * av_get_bytes_per_sample(outFormat_);
}

FrameResampler::~FrameResampler() {
    swr_free(&swr_);
    av_channel_layout_uninit(&inLayout_);
    av_channel_layout_uninit(&outLayout_);
}

// Without a context nothing matches, so the first frame, and one after a failed setup, leads to
// configure().
bool FrameResampler::matches(const AVFrame* frame) const {
    return swr_ && frame->format == inFormat_ && frame->sample_rate == inRate_ &&
           av_channel_layout_compare(&frame->ch_layout, &inLayout_) == 0;
}

bool FrameResampler::configure(const AVFrame* frame) {
    swr_free(&swr_);
    av_channel_layout_uninit(&inLayout_);
    // Keeps the layout as the frame reports it, not the substitute chosen below. An unspecified
    // layout never compares equal to a specified one, so storing the substitute would rebuild the
    // resampler for each such frame.
    if (av_channel_layout_copy(&inLayout_, &frame->ch_layout) < 0) {
        error_ = QStringLiteral("audio format not supported");
        return false;
    }
    inRate_ = frame->sample_rate;
    inFormat_ = frame->format;
    if (frame->ch_layout.nb_channels <= 0 || frame->sample_rate <= 0) {
        error_ = QStringLiteral("audio format not supported: rate=%1 channels=%2")
                     .arg(frame->sample_rate)
                     .arg(frame->ch_layout.nb_channels);
        return false;
    }
    // A layout that names only a channel count gets the usual one for that count.
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    } else {
        av_channel_layout_copy(&in, &frame->ch_layout);
    }
    int result = swr_alloc_set_opts2(&swr_, &outLayout_, outFormat_, outRate_, &in,
                                     AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (result >= 0) {
        result = swr_init(swr_);
    }
    if (result < 0) {
        // Leaves swr_ null, so a half-built context is neither matched nor flushed.
        swr_free(&swr_);
        error_ = QStringLiteral("resampler setup failed: ") + errorText(result);
        return false;
    }
    qInfo().noquote() << QStringLiteral(
                             "[player] decoding rate=%1 channels=%2 -> rate=%3 channels=%4")
                             .arg(inRate_)
                             .arg(frame->ch_layout.nb_channels)
                             .arg(outRate_)
                             .arg(outLayout_.nb_channels);
    return true;
}

uint8_t* FrameResampler::reserve(int frames) {
    const auto bytes = size_t(frames) * size_t(outFrameBytes_);
    // Only grows, so steady decoding soon stops allocating. For 1152 stereo S16 frames it needs
    // 4608 bytes.
    if (buffer_.size() < bytes) {
        buffer_.resize(bytes);
    }
    return buffer_.data();
}

bool FrameResampler::deliver(int frames, const Sink& sink) {
    // No output is not an error: the resampler may keep a short input until more arrives.
    if (frames <= 0) {
        return true;
    }
    // Counted before the sink answers, so a refused batch is included.
    framesOut_ += frames;
    return sink(reinterpret_cast<const char*>(buffer_.data()), qsizetype(frames) * outFrameBytes_);
}

bool FrameResampler::convert(const AVFrame* frame, const Sink& sink) {
    if (!matches(frame)) {
        // What the old configuration still holds belongs before the new frames.
        if (swr_ && !flush(sink)) {
            return false;
        }
        if (!configure(frame)) {
            return false;
        }
    }
    // An upper bound that includes samples held from earlier calls: 1152 frames from 44100 to
    // 48000 Hz make about 1254, plus what was held.
    const int capacity = swr_get_out_samples(swr_, frame->nb_samples);
    if (capacity < 0) {
        error_ = QStringLiteral("resampling failed: ") + errorText(capacity);
        return false;
    }
    uint8_t* out = reserve(capacity);
    // extended_data, unlike data, reaches all planes of planar audio with more than eight
    // channels. The return value, not the capacity, is the number of frames written.
    const int frames = swr_convert(
        swr_, &out, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (frames < 0) {
        error_ = QStringLiteral("resampling failed: ") + errorText(frames);
        return false;
    }
    return deliver(frames, sink);
}

bool FrameResampler::flush(const Sink& sink) {
    // Null input asks for the held samples; repeats until none come. Before the first setup there
    // is no context and nothing to do.
    while (swr_) {
        const int capacity = swr_get_out_samples(swr_, 0);
        if (capacity <= 0) {
            return true;
        }
        uint8_t* out = reserve(capacity);
        const int frames = swr_convert(swr_, &out, capacity, nullptr, 0);
        if (frames < 0) {
            error_ = QStringLiteral("resampling failed: ") + errorText(frames);
            return false;
        }
        if (frames == 0) {
            return true;
        }
        if (!deliver(frames, sink)) {
            return false;
        }
    }
    return true;
}
