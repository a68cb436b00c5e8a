#pragma once
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "kov_station_process.h"
#include "sink_recorder.h"
#include "station_sim_process.h"
#include "x11_session.h"

/// Resident and peak resident memory of a process, from /proc/<pid>/status (kB; -1 unknown).
struct ProcessMemory {
    qint64 rssKb = -1;
    qint64 hwmKb = -1;
};
ProcessMemory processMemory(qint64 pid);

/// The seed in `KOV_SOAK_SEED` when set, else one taken from the time.
quint64 soakSeedFromEnvironment();

struct SoakSettings {
    quint64 seed = 0;
    /// No new step starts after this much time from the first one.
    qint64 durationMs = 75'000;
    /// 0: as many as fit in the duration.
    int maxSteps = 0;
    /// The bench runs on after a failure (re-reading the program's state) to find more.
    bool stopAtFirstFailure = true;
    /// Where the program's log is copied at the end; nothing is copied when empty.
    QString logCopyPath;
};

struct SoakFigures {
    quint64 seed = 0;
    int steps = 0;
    QMap<QString, int> actions;
    int faults = 0;
    /// Failovers the program made after an injected fault.
    int failovers = 0;
    /// Checks that heard the station again after such a failover.
    int recoveries = 0;
    /// From setting a fault to the first check that heard the station again.
    QList<qint64> recoveryMs;
    int soundChecks = 0;
    /// Sound windows cut by short silences into pieces too short to time (listened to again).
    int dropOutWindows = 0;
    /// How far behind live the sound was while the dial showed the live edge, ms.
    QList<qint64> liveLagMs;
    /// |heard delay - dial delay| while the dial showed a delay, ms.
    QList<qint64> rewindErrorMs;
    ProcessMemory memoryStart;
    ProcessMemory memoryEnd;
    qint64 elapsedMs = 0;
    QStringList failures;
};

/// What a sound check accepts: the heard delay within this much of the dial's, and at the live
/// edge up to the burst the station sends on connecting more.
inline constexpr qint64 soakDialToleranceMs = 1000;
inline constexpr int soakBurstSeconds = 2;

/// A seeded random listener on the real program against the loopback station: presses of the
/// transport key (single, and pause-then-play 0.1-3 s apart), quality toggles, rewind-dial
/// presses and MPRIS volume, mixed with faults on the mount being played. After every step it
/// checks what a listener would notice: the station heard whenever the program says it plays,
/// as far behind live as the dial says; no failover that no fault explains; the remembered
/// endpoint changed only by a failover or a quality toggle. The random choices depend on the
/// seed alone, so a seed replays the same listener (the program's timing may still differ).
class ListenerSoak {
public:
    using Print = std::function<void(const QString&)>;

    ListenerSoak(SoakSettings settings, Print print);
    ~ListenerSoak();
    ListenerSoak(const ListenerSoak&) = delete;
    ListenerSoak& operator=(const ListenerSoak&) = delete;

    /// Starts the station, the sink recording and the program (idle, window shown).
    bool setUp(QString* error);
    SoakFigures run();
    /// Quits the program over MPRIS; its exit code.
    int quit();

private:
    enum class Action { press, pauseThenPlay, quality, rewind, volume, fault };
    struct Draw {
        Action action;
        int intervalMs;
        double volume;
        int faultKind;
    };
    struct Dial {
        bool live = true;
        double delaySeconds = 0;
        qsizetype setAtLog = 0;  // a connection after this resets the dial to live
        bool known = true;       // false after a failed check, until the next press or connection
    };
    struct ActiveFault {
        QString mount;
        QString kind;
        int step = 0;
        qint64 setAtMs = 0;
    };
    struct LogLine {
        QString text;
        QString endpoint;  // the endpoint in force when the line was written
    };

    Draw draw();
    void perform(const Draw& step);
    void check();
    void checkSound();
    void checkSilence();
    void checkLog();
    void fail(const QString& what);

    bool pressTransport();
    void pressRewind();
    void pressQuality();
    void setVolume(double volume);
    void injectFault(int kind);

    QByteArray mprisStatus() const;
    /// Takes in the player's lines (and failure tags) the log gained since the last call.
    void readLog();
    qsizetype lastDecisiveIndex() const;
    /// The index of the last state line when it says playing and ready, else -1.
    qsizetype readyLineIndex();
    bool playingAndReady();
    bool dialLive();
    QString currentEndpoint();
    QString logExcerpt(qsizetype from) const;
    StationInstant stationNow();

    SoakSettings settings_;
    Print print_;
    std::mt19937_64 random_;
    QTemporaryDir home_;
    std::unique_ptr<StationSimProcess> sim_;
    std::unique_ptr<KovStationProcess> app_;
    SinkRecorder recorder_;
    X11Session window_;
    SoakFigures figures_;

    QList<LogLine> lines_;
    qint64 logBytesRead_ = 0;
    QString endpointNow_;

    int step_ = 0;
    QString stepText_;
    QString outcome_;
    bool stepFailed_ = false;
    bool wantPlaying_ = false;
    bool expectFailover_ = false;
    Dial dial_;
    std::optional<ActiveFault> fault_;
    QSet<QString> faultedMounts_;  // mounts with a fault at some time since the last check
    // Indexes into lines_.
    qsizetype checkedLogTo_ = 0;
    qsizetype stepLogFrom_ = 0;
    std::optional<qint64> pendingRecoveryFromMs_;
    QString lastEndpointPreference_;
    bool endpointChangeExplained_ = false;
    bool highQuality_ = false;
    qint64 actionEndMs_ = 0;
};
