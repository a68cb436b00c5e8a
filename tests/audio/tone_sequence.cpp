#include "tone_sequence.h"

#include <cmath>
#include <numbers>

QString ToneSequence::ffmpegExpression() const {
    return QStringLiteral("0.5*sin(2*PI*(400+40*floor(t))*t)");
}

namespace {

// Power of one frequency in a block of samples (Goertzel).
double powerAt(const qint16* samples, qsizetype count, double frequency, int sampleRate) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / sampleRate);
    double previous = 0, beforePrevious = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double current = samples[i] / 32768.0 + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious -
           coefficient * previous * beforePrevious;
}

}  // namespace

QList<int> ToneSequence::tonePerWindow(const QList<qint16>& samples, int sampleRate) const {
    const qsizetype windowSamples = qsizetype(sampleRate) * windowMs / 1000;
    QList<int> tones;
    for (qsizetype start = 0; start + windowSamples <= samples.size(); start += windowSamples) {
        const qint16* block = samples.constData() + start;
        double energy = 0;
        for (qsizetype i = 0; i < windowSamples; ++i) {
            energy += double(block[i]) * block[i];
        }
        const double rms = std::sqrt(energy / windowSamples) / 32768.0;
        if (rms < 0.02) {
            tones.append(-1);
            continue;
        }
        int best = -1;
        double bestPower = 0, total = 0;
        for (int tone = 0; tone < toneCount_; ++tone) {
            const double power = powerAt(block, windowSamples, frequency(tone), sampleRate);
            total += power;
            if (power > bestPower) {
                bestPower = power;
                best = tone;
            }
        }
        // A clean sine puts nearly all its candidate power in one bin; anything else is noise.
        tones.append(bestPower > 0.6 * total ? best : -1);
    }
    return tones;
}

QList<ToneSequence::Segment> ToneSequence::segments(const QList<qint16>& samples,
                                                    int sampleRate) const {
    QList<int> tones = tonePerWindow(samples, sampleRate);
    for (qsizetype i = 1; i + 1 < tones.size(); ++i) {
        if (tones[i] != tones[i - 1] && tones[i] != tones[i + 1] && tones[i - 1] != -1) {
            tones[i] = tones[i - 1];
        }
    }
    QList<Segment> result;
    for (qsizetype i = 0; i < tones.size(); ++i) {
        if (!result.isEmpty() && result.last().tone == tones[i]) {
            result.last().lengthMs += windowMs;
        } else {
            result.append({tones[i], i * windowMs, windowMs});
        }
    }
    return result;
}

QString ToneSequence::describe(const QList<Segment>& segments) {
    QStringList parts;
    for (const auto& segment : segments) {
        parts << QStringLiteral("%1@%2+%3")
                     .arg(segment.tone)
                     .arg(segment.startMs)
                     .arg(segment.lengthMs);
    }
    return parts.join(QLatin1Char(' '));
}
