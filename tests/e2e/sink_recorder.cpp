/*
 * Records a sink's monitor through parec into a raw file and answers every question by reading
 * that file again, so a query sees what had been written by then. Millisecond times become sample
 * positions, and the samples pass through ToneSequence, which turns them into tone numbers. The
 * two free functions need only the resulting segments: one sets the tones against the station's
 * clock, the other measures the gaps between them. start() has to come first, because it sets the
 * path the queries read.
 */
#include "sink_recorder.h"

#include <QFile>
#include <algorithm>
#include <cstring>

namespace {
constexpr int stationTones = 60;
constexpr qint64 minuteMs = 60'000;
}  // namespace

SinkRecorder::SinkRecorder() = default;

SinkRecorder::~SinkRecorder() {
    stop();
}

bool SinkRecorder::start(const QString& monitor) {
    if (!dir_.isValid()) {
        return false;
    }
    path_ = dir_.filePath(QStringLiteral("monitor.raw"));
    process_.setStandardOutputFile(path_, QIODevice::Truncate);
    process_.start(QStringLiteral("parec"),
                   {QStringLiteral("-d"), monitor, QStringLiteral("--raw"),
                    QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                    QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    return process_.waitForStarted(5000);
}

void SinkRecorder::stop() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

qint64 SinkRecorder::nowMs() {
    // A mono s16le sample takes two bytes, so 96,000 bytes make 48,000 samples, or 1000 ms.
    return QFile(path_).size() / 2 * 1000 / sampleRate;
}

QList<qint16> SinkRecorder::samples(qint64 fromMs, qint64 toMs) {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const qsizetype total = file.size() / 2;
    // Both ends are held within the file: a range reaching past the recording comes back shorter,
    // and a reversed one comes back empty.
    const qsizetype from = std::clamp<qsizetype>(fromMs * sampleRate / 1000, 0, total);
    const qsizetype to = std::clamp<qsizetype>(toMs * sampleRate / 1000, from, total);
    QList<qint16> out(to - from);
    file.seek(from * 2);
    file.read(reinterpret_cast<char*>(out.data()), out.size() * 2);
    return out;
}

QList<ToneSequence::Segment> SinkRecorder::segments(qint64 fromMs, qint64 toMs) {
    QList<ToneSequence::Segment> found =
        ToneSequence(stationTones).segments(samples(fromMs, toMs), sampleRate);
    for (auto& segment : found) {
        segment.startMs += fromMs;
    }
    return found;
}

std::optional<qint64> SinkRecorder::firstSoundAfter(qint64 fromMs) {
    const qint64 toMs = nowMs();
    const QList<int> tones =
        ToneSequence(stationTones).tonePerWindow(samples(fromMs, toMs), sampleRate);
    for (qsizetype i = 0; i < tones.size(); ++i) {
        if (tones[i] >= 0) {
            return fromMs + i * ToneSequence::windowMs;
        }
    }
    return std::nullopt;
}

std::optional<qint64> lagBehindLiveMs(const QList<ToneSequence::Segment>& segments,
                                      const StationInstant& instant) {
    QList<qint64> lags;
    for (const auto& segment : segments) {
        // A piece cut by the range's edge or by a gap may not start where its station second
        // starts, so only nearly whole seconds count.
        if (segment.tone < 0 || segment.lengthMs < 800 || segment.lengthMs > 1200) {
            continue;
        }
        const qint64 liveMs = instant.stationMs + (segment.startMs - instant.recordingMs);
        const qint64 heardMs = qint64(segment.tone) * 1000;
        // With live at 123,000 ms and tone 58 heard, the difference of 65,000 leaves a lag of
        // 5000. At live 1000 the difference is -57,000, and adding a minute turns it into 3000.
        qint64 lag = ((liveMs - heardMs) % minuteMs + minuteMs) % minuteMs;
        if (lag > 50'000) {
            lag -= minuteMs;  // a little ahead of the estimate, not 59 s behind
        }
        lags.append(lag);
    }
    if (lags.isEmpty()) {
        return std::nullopt;
    }
    std::sort(lags.begin(), lags.end());
    // With an even number of lags this takes the upper of the middle two.
    return lags[lags.size() / 2];
}

std::optional<qint64> longestSilenceBetweenTonesMs(const QList<ToneSequence::Segment>& segments) {
    qint64 longest = 0;
    std::optional<qint64> silentFrom;
    bool heard = false;
    for (const auto& segment : segments) {
        if (segment.tone < 0) {
            // Silence before the first tone is skipped, and silence after the last is never added,
            // since only a following tone closes a gap.
            if (heard && !silentFrom) {
                silentFrom = segment.startMs;
            }
            continue;
        }
        if (silentFrom) {
            longest = qMax(longest, segment.startMs - *silentFrom);
            silentFrom.reset();
        }
        heard = true;
    }
    return heard ? std::optional(longest) : std::nullopt;
}
