#include "audio/audio_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "audio/pcm_buffer.h"
#include "diagnostics/startup_timeline.h"

namespace {

template <typename Sample>
void scale(char* data, qsizetype bytes, double gain) {
    const qsizetype count = bytes / qsizetype(sizeof(Sample));
    for (qsizetype i = 0; i < count; ++i) {
        Sample sample;
        std::memcpy(&sample, data + i * qsizetype(sizeof(Sample)), sizeof(Sample));
        if constexpr (std::is_floating_point_v<Sample>) {
            sample = Sample(double(sample) * gain);
        } else {
            sample = Sample(std::lround(double(sample) * gain));
        }
        std::memcpy(data + i * qsizetype(sizeof(Sample)), &sample, sizeof(Sample));
    }
}

}  // namespace

AudioOutput::AudioOutput(std::shared_ptr<PcmBuffer> pcm, QAudioFormat format, Events events,
                         std::atomic<qint64>& framesOut)
    : pcm_(std::move(pcm)), format_(format), events_(std::move(events)), framesOut_(framesOut) {}

AudioOutput::~AudioOutput() = default;

void AudioOutput::fill(char* into, qsizetype bytes, qsizetype tailBytes) {
    const qsizetype taken = pcm_->read(into, bytes);
    count(into, taken);
    if (taken > 0) {
        StartupTimeline::mark(QLatin1StringView("first audio to the device"));
    }
    // Unsigned 8-bit silence is the middle value, every other format's is zero.
    std::memset(into + taken, format_.sampleFormat() == QAudioFormat::UInt8 ? 0x80 : 0,
                size_t(bytes - taken));
    if (drainedReported_ || !pcm_->isDrained()) {
        return;
    }
    silenceAfterEnd_ += bytes - taken;
    if (silenceAfterEnd_ >= tailBytes) {
        drainedReported_ = true;
        if (events_.drained) {
            events_.drained();
        }
    }
}

qsizetype AudioOutput::drain(char* into, qsizetype maxBytes, std::chrono::milliseconds timeout) {
    const qsizetype taken = pcm_->readWait(into, maxBytes, timeout);
    count(into, taken);
    if (taken == 0 && !drainedReported_ && pcm_->isDrained()) {
        drainedReported_ = true;
        if (events_.drained) {
            events_.drained();
        }
    }
    return taken;
}

void AudioOutput::reportFailure(const QString& message) {
    if (events_.failed) {
        events_.failed(message);
    }
}

void AudioOutput::count(char* data, qsizetype bytes) {
    if (bytes <= 0) {
        return;
    }
    applyGain(data, bytes);
    framesOut_.fetch_add(bytes / pcm_->frameBytes(), std::memory_order_relaxed);
}

void AudioOutput::applyGain(char* data, qsizetype bytes) const {
    const double gain = gain_.load();
    if (gain >= 1.0) {
        return;
    }
    switch (format_.sampleFormat()) {
        case QAudioFormat::Int16:
            scale<qint16>(data, bytes, gain);
            break;
        case QAudioFormat::Int32:
            scale<qint32>(data, bytes, gain);
            break;
        case QAudioFormat::Float:
            scale<float>(data, bytes, gain);
            break;
        case QAudioFormat::UInt8:
            for (qsizetype i = 0; i < bytes; ++i) {
                const double centred = double(quint8(data[i])) - 128.0;
                data[i] = char(quint8(std::lround(centred * gain + 128.0)));
            }
            break;
        default:
            break;
    }
}
