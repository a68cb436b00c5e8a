#pragma once
#include <QList>
#include <QString>
#include <QtGlobal>

/// A test signal that says where in the stream it is: second k is a sine of frequency(k).
/// Recorded output is read back window by window, so gaps, repeats and jumps show up.
class ToneSequence {
public:
    static constexpr int windowMs = 50;

    /// A stretch of windows that carried the same tone (or silence, tone -1).
    struct Segment {
        int tone = -1;
        qint64 startMs = 0;
        qint64 lengthMs = 0;
    };

    explicit ToneSequence(int toneCount) : toneCount_(toneCount) {}

    static double frequency(int tone) { return 400.0 + 40.0 * tone; }
    /// An ffmpeg aevalsrc expression for the whole sequence.
    QString ffmpegExpression() const;
    int toneCount() const { return toneCount_; }

    /// The tone heard in each window of mono 16-bit samples; -1 where it is silent or noise.
    QList<int> tonePerWindow(const QList<qint16>& samples, int sampleRate) const;
    /// Consecutive windows of one tone merged; a window that disagrees with both neighbours
    /// (a boundary between two tones) is folded into the one before it.
    QList<Segment> segments(const QList<qint16>& samples, int sampleRate) const;
    /// "tone@start+length ..." for failure messages.
    static QString describe(const QList<Segment>& segments);

private:
    int toneCount_;
};
