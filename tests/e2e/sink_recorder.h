#pragma once
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>

#include "tone_sequence.h"

/// Records the PulseAudio null sink's monitor (mono, 48 kHz) from start() on. The sink runs
/// on its own clock, so a sample's index is its time: nowMs() is the recording's "now".
class SinkRecorder {
public:
    static constexpr int sampleRate = 48000;

    SinkRecorder();
    ~SinkRecorder();
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    bool start(const QString& monitor = QStringLiteral("test_null.monitor"));
    void stop();

    /// Milliseconds recorded so far (takes in what parec has written).
    qint64 nowMs();
    QList<qint16> samples(qint64 fromMs, qint64 toMs);
    /// Tone segments between the two times, their start times on the recording's clock.
    QList<ToneSequence::Segment> segments(qint64 fromMs, qint64 toMs);
    /// The first recording time at or after `fromMs` whose 50-ms window is not silent.
    std::optional<qint64> firstSoundAfter(qint64 fromMs);

private:
    QProcess process_;
    // parec writes straight to a file: a pipe left unread while the test blocks in another
    // program would fill up and stall the recording.
    QTemporaryDir dir_;
    QString path_;
};

/// One instant seen on two clocks: the recording's and the station's (its elapsed time).
struct StationInstant {
    qint64 recordingMs = 0;
    qint64 stationMs = 0;
};

/// How far behind the station's live edge the heard audio is, in ms: the median over the
/// whole tone segments (at least 800 ms long) in `segments`. The station's second k carries
/// tone k mod 60, so lags are taken modulo a minute.
std::optional<qint64> lagBehindLiveMs(const QList<ToneSequence::Segment>& segments,
                                      const StationInstant& instant);

/// The longest stretch without a tone between two stretches with one; none when no tone was
/// heard. segments() has already folded a window that straddles two tones into the tone before
/// it, so only real gaps count.
std::optional<qint64> longestSilenceBetweenTonesMs(const QList<ToneSequence::Segment>& segments);
