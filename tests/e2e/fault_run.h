#pragma once
#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

#include "kov_station_process.h"
#include "sink_recorder.h"
#include "station_sim_process.h"

/// The mount faults of station_sim, in the order a run of faults takes them.
enum class MountFaultKind { close, stall, unavailable, garbage, refuse };
inline constexpr MountFaultKind allMountFaults[] = {
    MountFaultKind::close, MountFaultKind::stall, MountFaultKind::unavailable,
    MountFaultKind::garbage, MountFaultKind::refuse};
/// The name station_sim takes ("close", "stall", "503", "garbage", "refuse").
QString mountFaultName(MountFaultKind kind);

/// The wait before the next endpoint after the n-th failure in a row, as PlaybackController
/// takes it: 1 s for the first (and after 60 s of steady playing), 2 s, 5 s, then 10 s. A
/// failover behind held audio skips the first wait, so a budget built from these is a ceiling.
std::chrono::milliseconds failoverBackOff(int failuresInARow);

/// The failover order of the high-quality tier and the mount of each endpoint on station_sim.
QStringList highQualityEndpointOrder();
QString mountOfEndpoint(const QString& endpoint);

/// Writes the program's preferences file under `home` (the folders KovStationProcess gives it)
/// before its first start: `lines` are "key=value" lines of the [General] group.
bool writeListenerPreferences(const QString& home, const QByteArray& lines);

/// Runs of whole tones that follow each other (k, k+1, ...) in `segments`.
int longestAscendingRun(const QList<ToneSequence::Segment>& segments);

/// The middle of `values` (the mean of the two middle ones for an even count); -1 when empty.
qint64 median(QList<qint64> values);

struct FaultOutcome {
    MountFaultKind kind = MountFaultKind::close;
    QString fromEndpoint;
    QString expectedEndpoint;
    /// The endpoint the program said it played on after the failover; empty when none.
    QString resumedEndpoint;
    /// The error of each failover line, in order.
    QStringList failoverErrors;
    /// The longest silence between the station's tones from 1 s before the fault until two
    /// whole tones in a row were heard again; -1 when it could not be measured.
    qint64 silenceMs = -1;
    /// The back-offs of these failovers (counted in a row as the program counts them) plus 1 s.
    qint64 budgetMs = 0;
    /// Seconds since the run began, when the fault was set.
    double atSeconds = 0;
    /// Empty when the sound came back from the expected endpoint.
    QString problem;

    bool ok() const { return problem.isEmpty(); }
};

/// Mount faults on a program that plays, one at a time, each followed until the station sounds
/// again. close, stall and garbage hit the mount being played (it fails over once, to the next
/// endpoint); 503 and refuse can only be met on connecting, so the playing mount is closed and
/// the next one in the order answers 503 or drops the connection (it fails over twice and plays
/// on the endpoint after that). Every fault is cleared once the sound is back.
class FaultRun {
public:
    /// `order`: the program's failover order, its first entry the one it plays first.
    FaultRun(KovStationProcess& app, StationSimProcess& sim, SinkRecorder& recorder,
             QStringList order);

    /// Waits until the program says it plays the first endpoint and its tones are heard.
    bool waitForFirstSound(int timeoutMs, QString* error);
    /// Sets the fault and follows the program to sound again (at most about two minutes).
    FaultOutcome inject(MountFaultKind kind);
    /// Lets `ms` pass while following the program's log.
    void idle(int ms);
    QString currentEndpoint() const { return order_.value(index_); }
    /// Seconds since waitForFirstSound() saw the first sound.
    double elapsedSeconds() const { return double(clock_.elapsed()) / 1000; }

private:
    /// Takes in the player's lines that the log gained.
    void readLog();
    bool waitFor(const std::function<bool()>& done, int timeoutMs);
    bool control(const QByteArray& request, FaultOutcome& outcome);

    KovStationProcess& app_;
    StationSimProcess& sim_;
    SinkRecorder& recorder_;
    QStringList order_;
    int index_ = 0;
    QElapsedTimer clock_;

    qint64 logOffset_ = 0;
    QByteArray partialLine_;
    QStringList lines_;  // "[player] ..." lines only
    // Since the last "playing and ready" line: the program counts failures in a row until it has
    // played steadily for 60 s after one.
    QElapsedTimer sinceReady_;
    int failuresInARow_ = 0;
};
