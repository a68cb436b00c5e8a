/*
 * Acts as a listener who presses keys at random, but repeatably from a seed, on the real program
 * while a simulated station plays tones and takes faults. After setUp(), run() repeats draw(),
 * perform() and check(): the action updates what is expected (wantPlaying_, dial_, fault_), and
 * the check holds that against MPRIS, the recorded sound, the log and the preferences. readLog()
 * appends to lines_, and the checks remember places in the log as indexes into that list, so
 * entries must not be removed or reordered. fail() records a failure and marks the step, after
 * which run() stops or takes its expectations anew from the program.
 */
#include "listener_soak.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <cmath>

#include "fault_run.h"

namespace {

// Title-bar spots in window coordinates (the window is 1100 px wide).
constexpr QPoint transportButton{90, 29};
constexpr QPoint rewindDial{699, 29};
constexpr QPoint qualityButton{808, 29};

// Given to station_sim at its start and used again in checkSound() as the extra lag allowed at the
// live edge; the two must stay the same number.
constexpr int burstSeconds = soakBurstSeconds;
// Sound is judged over this much recording once the program has said it plays for as long.
constexpr qint64 soundWindowMs = 2500;
// After an action the first 1.5 s are left alone: a re-seek or a fade may still be under way.
constexpr qint64 actionSettleMs = 1500;

// Both texts must match the program's log word for word. With another wording checkLog() would see
// no failovers and dialLive() would miss new connections.
const QString failoverText = QStringLiteral("[player] failover after error: ");
const QString connectText = QStringLiteral("[player] connect generation=");

// draw() picks an index from 0 to 4 into this array, so a new order changes which faults a seed
// replays.
const char* const faultKinds[] = {"close", "stall", "503", "garbage", "refuse"};

void idle(int ms) {
    waitUntil([] { return false; }, ms);
}

// Whether this log line decides the playing state: a state, a connection or a failover.
bool decisive(const QString& line) {
    // The newest of these lines decides: a ready state followed by a connect line no longer counts
    // as playing.
    return line.contains(QLatin1String("[player] state ")) || line.contains(connectText) ||
           line.contains(failoverText) || line.contains(QLatin1String("[player] connect failed"));
}

}  // namespace

ProcessMemory processMemory(qint64 pid) {
    ProcessMemory memory;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return memory;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        // Both wanted keys are six characters long with their colon, so "VmRSS:   51200 kB"
        // becomes "51200 kB" and then 51200. For other lines the value is meaningless and is
        // dropped below.
        const qint64 value = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        if (line.startsWith("VmRSS:")) {
            memory.rssKb = value;
        } else if (line.startsWith("VmHWM:")) {
            memory.hwmKb = value;
        }
    }
    return memory;
}

// Without a valid number in the variable the clock gives the seed; run() prints it, so such a run
// can be repeated too.
quint64 soakSeedFromEnvironment() {
    bool ok = false;
    const quint64 seed = qEnvironmentVariable("KOV_SOAK_SEED").toULongLong(&ok);
    return ok ? seed : quint64(QDateTime::currentMSecsSinceEpoch());
}

// random_ reads the member settings_, since the parameter has been moved from by then; settings_
// must therefore be declared before random_ in the class.
ListenerSoak::ListenerSoak(SoakSettings settings, Print print)
    : settings_(std::move(settings)), print_(std::move(print)), random_(settings_.seed) {
    figures_.seed = settings_.seed;
}

ListenerSoak::~ListenerSoak() {
    if (app_) {
        app_->kill();
    }
}

bool ListenerSoak::setUp(QString* error) {
    if (!home_.isValid() || !recorder_.start()) {
        *error = QStringLiteral("no scratch folder or no parec recording");
        return false;
    }
    sim_ = std::make_unique<StationSimProcess>(QStringLiteral(STATION_SIM_PATH));
    // The simulator and the program get the same configuration path, and the simulator is started
    // first.
    const QString config = home_.filePath(QStringLiteral("station.ini"));
    if (!sim_->start(QStringLiteral(STATION_SIM_CACHE), config,
                     {QStringLiteral("--burst-seconds"), QString::number(burstSeconds)}, error)) {
        return false;
    }
    app_ =
        std::make_unique<KovStationProcess>(QStringLiteral(KOV_STATION_PATH), home_.path(), config);
    if (!app_->startAndShow(window_, QStringLiteral("KOV Station"), 20'000)) {
        *error = QStringLiteral("the program did not show its window");
        return false;
    }
    if (window_.geometry().size() != QSize(1100, 720)) {
        *error = QStringLiteral("the window is not 1100x720: the title-bar spots would miss");
        return false;
    }
    if (app_->waitForLog(QStringLiteral("[metadata] refresh done"), 20'000) < 0) {
        *error = QStringLiteral("the program's first now-playing refresh never finished");
        return false;
    }
    return true;
}

int ListenerSoak::quit() {
    if (!app_) {
        return -1;
    }
    const int code = app_->quit();
    // Copied after the program has quit, so the copy holds its last lines as well. QFile::copy()
    // does not overwrite, hence the removal first.
    if (!settings_.logCopyPath.isEmpty()) {
        QFile::remove(settings_.logCopyPath);
        QFile::copy(app_->logPath(), settings_.logCopyPath);
    }
    return code;
}

SoakFigures ListenerSoak::run() {
    print_(
        QStringLiteral("listener soak seed %1 (replay with KOV_SOAK_SEED=%1)").arg(settings_.seed));
    figures_.memoryStart = processMemory(app_->pid());
    print_(QStringLiteral("kov_station at start: VmRSS %1 kB, VmHWM %2 kB")
               .arg(figures_.memoryStart.rssKb)
               .arg(figures_.memoryStart.hwmKb));
    QElapsedTimer clock;
    clock.start();
    // The limits are looked at between steps, so the last step may run past durationMs. A maxSteps
    // of 0 means no limit on the count.
    while (clock.elapsed() < settings_.durationMs &&
           (settings_.maxSteps == 0 || step_ < settings_.maxSteps)) {
        ++step_;
        // The first step starts the sound; the rest come from the seed alone.
        const Draw next = step_ == 1 ? Draw{Action::press, 0, 0, 0} : draw();
        stepFailed_ = false;
        // A fault outlives its own step by one: set in step 7, it is still active in step 8 and is
        // cleared at the start of step 9, before the action.
        if (fault_ && step_ - fault_->step >= 2) {
            sim_->control("/control/clear");
            fault_.reset();
        }
        // Takes in all that was logged before the action, so that stepLogFrom_ marks where its
        // effects begin. Otherwise an older failover line could satisfy the wait in check().
        readLog();
        stepLogFrom_ = lines_.size();
        const qint64 startedAt = clock.elapsed();
        perform(next);
        // Taken on the recorder's clock, because checkSound() places its listening window in the
        // recording from this moment.
        actionEndMs_ = recorder_.nowMs();
        if (!stepFailed_) {
            check();
        }
        ++figures_.steps;
        print_(QStringLiteral("step %1 at %2 s: %3 -> %4")
                   .arg(step_)
                   .arg(double(startedAt) / 1000, 0, 'f', 1)
                   .arg(stepText_, stepFailed_ ? QStringLiteral("FAILED") : outcome_));
        if (stepFailed_) {
            if (settings_.stopAtFirstFailure || !app_->running()) {
                break;
            }
            // Carry on from what the program does now.
            wantPlaying_ = mprisStatus() == "Playing";
            // Taking over the program's present state keeps one failure from being reported again
            // in the following steps.
            lastEndpointPreference_ = app_->preference(QStringLiteral("lastEndpointId")).toString();
            endpointChangeExplained_ = false;
            pendingRecoveryFromMs_.reset();
            // A delay behind live is no longer trusted as an expectation: checkSound() then
            // accepts the sound without judging its lag, unless dialLive() holds.
            dial_.known = false;
        }
    }
    figures_.elapsedMs = clock.elapsed();
    if (app_->running()) {
        figures_.memoryEnd = processMemory(app_->pid());
    }
    QStringList actions;
    for (auto it = figures_.actions.cbegin(); it != figures_.actions.cend(); ++it) {
        actions << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    }
    print_(QStringLiteral("seed %1: %2 steps in %3 s (%4); %5 faults, %6 failovers, %7 "
                          "recoveries, %8 sound checks (%9 windows with drop-outs), %10 failures")
               .arg(settings_.seed)
               .arg(figures_.steps)
               .arg(double(figures_.elapsedMs) / 1000, 0, 'f', 1)
               .arg(actions.join(QStringLiteral(", ")))
               .arg(figures_.faults)
               .arg(figures_.failovers)
               .arg(figures_.recoveries)
               .arg(figures_.soundChecks)
               .arg(figures_.dropOutWindows)
               .arg(figures_.failures.size()));
    print_(QStringLiteral("kov_station at end: VmRSS %1 kB, VmHWM %2 kB")
               .arg(figures_.memoryEnd.rssKb)
               .arg(figures_.memoryEnd.hwmKb));
    return figures_;
}

// The order of the draws is part of what a seed means; moving one changes every later step. How a
// distribution maps the generator's numbers is left to the standard library, so a seed replays the
// same steps only with the same one.
ListenerSoak::Draw ListenerSoak::draw() {
    // Every step draws all four numbers, so the sequence depends on the seed alone.
    const int pick = std::uniform_int_distribution<int>(0, 99)(random_);
    const int intervalMs = std::uniform_int_distribution<int>(100, 3000)(random_);
    // Gives 0.30 to 1.00 in steps of 0.05, so a volume step does not mute the sound that
    // checkSound() listens for.
    const double volume = std::uniform_int_distribution<int>(6, 20)(random_) * 0.05;
    const int faultKind = std::uniform_int_distribution<int>(0, 4)(random_);
    Action action = Action::fault;
    // The limits are running sums over 0..99: 18 in 100 are presses, 20 double presses, 10
    // quality, 18 rewind, 12 volume, and the remaining 22 faults. A pick of 40 fails the first two
    // tests and, being below 48, means quality.
    if (pick < 18) {
        action = Action::press;
    } else if (pick < 38) {
        action = Action::pauseThenPlay;
    } else if (pick < 48) {
        action = Action::quality;
    } else if (pick < 66) {
        action = Action::rewind;
    } else if (pick < 78) {
        action = Action::volume;
    }
    return {action, intervalMs, volume, faultKind};
}

void ListenerSoak::perform(const Draw& step) {
    outcome_.clear();
    // Cleared for every action; injectFault() alone sets it again, and check() then waits for a
    // failover.
    expectFailover_ = false;
    switch (step.action) {
        case Action::press: {
            const bool play = pressTransport();
            stepText_ = play ? QStringLiteral("press play") : QStringLiteral("press pause");
            ++figures_.actions[play ? QStringLiteral("play") : QStringLiteral("pause")];
            return;
        }
        case Action::pauseThenPlay: {
            QElapsedTimer between;
            const bool first = pressTransport();
            between.start();
            idle(step.intervalMs);
            const bool second = pressTransport();
            // The text gives the measured gap, which is longer than the drawn one because the
            // second press first asks playerctl for the state.
            stepText_ = QStringLiteral("press %1, %2 ms later press %3")
                            .arg(first ? QLatin1String("play") : QLatin1String("pause"))
                            .arg(between.elapsed())
                            .arg(second ? QLatin1String("play") : QLatin1String("pause"));
            ++figures_.actions[QStringLiteral("two presses")];
            return;
        }
        case Action::quality:
            pressQuality();
            ++figures_.actions[QStringLiteral("quality")];
            return;
        case Action::rewind:
            pressRewind();
            ++figures_.actions[QStringLiteral("rewind")];
            return;
        case Action::volume:
            setVolume(step.volume);
            ++figures_.actions[QStringLiteral("volume")];
            return;
        case Action::fault:
            injectFault(step.faultKind);
            return;
    }
}

// The state is read before the click, which changes it. Nothing is waited for here; check() later
// compares wantPlaying_ with the program. Any answer but "Playing", including the empty one of a
// failed playerctl, makes this a press for play.
bool ListenerSoak::pressTransport() {
    // The key shows pause bars exactly when MPRIS says "Playing"; the press means what it shows.
    const bool play = mprisStatus() != "Playing";
    window_.click(transportButton);
    wantPlaying_ = play;
    return play;
}

void ListenerSoak::pressQuality() {
    const bool high = !highQuality_;
    stepText_ = QStringLiteral("quality key to %1").arg(high ? "high" : "normal");
    window_.click(qualityButton);
    if (!waitUntil(
            [&] {
                // Comparing with `high` lets one test serve both directions. A missing key reads
                // as an empty string and so counts as normal quality.
                return (app_->preference(QStringLiteral("highQuality")).toString() ==
                        QLatin1String("true")) == high;
            },
            3000)) {
        fail(QStringLiteral("the quality key did not switch the quality (highQuality stays %1)")
                 .arg(app_->preference(QStringLiteral("highQuality")).toString()));
        return;
    }
    // Changed only once the preference agrees; after a time-out the old value stays, and the next
    // press aims at the same tier again.
    highQuality_ = high;
    // The new tier starts with its own first endpoint.
    endpointChangeExplained_ = true;
}

void ListenerSoak::pressRewind() {
    // These three must be read before the click, as the cases below compare the dial's state
    // before and after it.
    const bool playing = playingAndReady();
    const bool wasLive = dialLive();
    const QString beforeDelay = app_->preference(QStringLiteral("rewindDelaySeconds")).toString();
    window_.click(rewindDial);
    idle(800);
    // Brings lines_ up to date before its size goes into dial_. dialLive() takes a connect line
    // from that index on as a return to the live edge, so connections logged up to now must lie
    // below it.
    readLog();
    if (!playing) {
        // Stopped or connecting: nothing is buffered, the dial stays at the live edge.
        stepText_ = QStringLiteral("rewind dial while not playing");
        dial_ = {true, 0, lines_.size()};
        return;
    }
    const bool follows =
        app_->preference(QStringLiteral("rewindFollowsBuffer")).toString() == QLatin1String("true");
    const QString afterDelay = app_->preference(QStringLiteral("rewindDelaySeconds")).toString();
    if (follows) {
        dial_ = {true, 0, lines_.size()};
    } else if (wasLive && afterDelay == beforeDelay) {
        // The first step back from the live edge landed on 0 s: the program keeps its delay
        // (0 since the connection) and leaves the stored one, which belongs to an older press.
        dial_ = {false, 0, lines_.size()};
    } else {
        // A stored delay of 12.5 becomes the expectation that the sound lies 12500 ms behind live,
        // which checkSound() measures.
        dial_ = {false, afterDelay.toDouble(), lines_.size()};
    }
    stepText_ =
        dial_.live
            ? QStringLiteral("rewind dial to the live edge")
            : QStringLiteral("rewind dial to %1 s behind live").arg(dial_.delaySeconds, 0, 'f', 1);
}

void ListenerSoak::setVolume(double volume) {
    const QString text = QString::number(volume, 'f', 2);
    stepText_ = QStringLiteral("MPRIS volume %1").arg(text);
    runProgram(QStringLiteral("playerctl"), {QStringLiteral("-p"), QStringLiteral("kovstation"),
                                             QStringLiteral("volume"), text});
    if (!waitUntil(
            [&] {
                // The volume has gone through text with two decimals, so it is not compared
                // exactly; 0.001 is far below the step of 0.05 between drawn volumes. A missing
                // preference reads as 0 and matches none of them.
                return std::abs(app_->preference(QStringLiteral("volume")).toDouble() - volume) <
                       0.001;
            },
            3000)) {
        fail(QStringLiteral("volume %1 over MPRIS not taken (the preference says %2)")
                 .arg(text, app_->preference(QStringLiteral("volume")).toString()));
    }
}

void ListenerSoak::injectFault(int kind) {
    const QString name = QString::fromLatin1(faultKinds[kind]);
    // The fault goes to the mount of the endpoint in use, as the log last named it, so that a
    // playing listener is the one it hits.
    const QString mount = mountOfEndpoint(currentEndpoint());
    const bool playing = mprisStatus() == "Playing";
    // Lifts the previous fault first, so that one fault at a time is active.
    sim_->control("/control/clear");
    QByteArray request = "/control/fault?mount=" + mount.toUtf8() + "&kind=" + name.toUtf8();
    if (name == QLatin1String("close") || name == QLatin1String("stall") ||
        name == QLatin1String("garbage")) {
        // This ending also serves as the mark, further down, of the kinds that hit a listener who
        // is already connected.
        request += "&after=0";
    }
    stepText_ = QStringLiteral("fault %1 on %2%3")
                    .arg(name, mount, playing ? QString() : QStringLiteral(" (not playing)"));
    if (!sim_->control(request)) {
        fail(QStringLiteral("the station refused the fault request %1")
                 .arg(QString::fromUtf8(request)));
        return;
    }
    fault_ = ActiveFault{mount, name, step_, recorder_.nowMs()};
    // Added to the set rather than replacing it: until the next check() ends, a failover on the
    // mount of the previous fault is still explained.
    faultedMounts_.insert(mount);
    ++figures_.faults;
    ++figures_.actions[QStringLiteral("fault ") + name];
    // 503 and refuse only turn new connections away: a listener already on the mount stays.
    expectFailover_ = playing && wantPlaying_ && request.endsWith("&after=0");
    if (expectFailover_) {
        // Kept across steps until checkSound() hears the station again, so a recovery can be
        // counted in a later step than its fault. A further such fault restarts the measurement.
        pendingRecoveryFromMs_ = fault_->setAtMs;
    }
}

// Goes from the coarse to the fine: is the program alive, has it failed over if it had to, does it
// sound or stay silent as wanted, and does the log explain it all. The later parts rely on the
// earlier ones having passed.
void ListenerSoak::check() {
    if (!app_->running()) {
        fail(QStringLiteral("the program is gone (exit code %1)").arg(app_->quit()));
        return;
    }
    if (expectFailover_) {
        // Closed, stalled or garbled under the listener: the program must move on by itself.
        const bool movedOn = waitUntil(
            [&] {
                readLog();
                for (qsizetype i = stepLogFrom_; i < lines_.size(); ++i) {
                    if (lines_[i].text.contains(failoverText)) {
                        return true;
                    }
                }
                return false;
            },
            25'000);
        // Not a failure by itself: it is noted in the step's outcome, and the sound check that
        // follows decides.
        if (!movedOn) {
            outcome_ += QStringLiteral("no failover within 25 s; ");
        }
    }
    if (wantPlaying_) {
        checkSound();
    } else {
        checkSilence();
    }
    if (!stepFailed_) {
        checkLog();
    }
    // Done after a failed step too, so its lines are not judged again in the next one.
    readLog();
    checkedLogTo_ = lines_.size();
    // The next check starts with the active fault's mount alone; a failover elsewhere then needs a
    // fault of its own.
    faultedMounts_.clear();
    if (fault_) {
        faultedMounts_.insert(fault_->mount);
    }
}

// Waits for a steady playing state, measures the last 2.5 s of the recording and compares its lag
// behind the station with the dial. A state that changes during the measurement, or a window with
// drop-outs, leads to another round within the same time-out.
void ListenerSoak::checkSound() {
    // Faults can take the idle time-out (10 s) and a few back-offs to get over.
    const qint64 timeoutMs = fault_ || expectFailover_ ? 40'000 : 15'000;
    QElapsedTimer clock;
    clock.start();
    int dropOuts = 0;
    // The earliest moment a window may begin. After a window with drop-outs it moves up to that
    // window's end, so the same gap is not counted twice.
    qint64 windowFromMs = actionEndMs_ + actionSettleMs;
    while (clock.elapsed() < timeoutMs) {
        // Wait until the program has said it plays for the length of the window.
        std::optional<qint64> readySince;
        qsizetype readyLine = -1;
        const bool settled = waitUntil(
            [&] {
                const qsizetype line = readyLineIndex();
                if (line < 0 || mprisStatus() != "Playing") {
                    readySince.reset();
                    return false;
                }
                const qint64 now = recorder_.nowMs();
                // Another ready line means the state was left and reached again in between, so the
                // steady stretch starts over.
                if (!readySince || line != readyLine) {
                    readySince = now;
                    readyLine = line;
                }
                // With the action's end at 10000, windowFromMs is 11500; if the program was seen
                // ready at 12200, the window is complete at 14700 and covers 12200 to 14700.
                return now - qMax(*readySince, windowFromMs) >= soundWindowMs;
            },
            int(timeoutMs - clock.elapsed()));
        if (!settled) {
            break;
        }
        const qint64 now = recorder_.nowMs();
        const QList<ToneSequence::Segment> heard = recorder_.segments(now - soundWindowMs, now);
        // Read right after the recording, so that the station's clock belongs to the end of the
        // window just heard.
        const StationInstant instant = stationNow();
        if (readyLineIndex() != readyLine || mprisStatus() != "Playing") {
            continue;  // it changed under the measurement: measure the new state
        }
        qint64 soundingMs = 0;
        for (const auto& segment : heard) {
            soundingMs += segment.tone >= 0 ? segment.lengthMs : 0;
        }
        const QString what = QStringLiteral("heard %1").arg(ToneSequence::describe(heard));
        // Of 2500 ms, fewer than 500 with a tone fail at once. From 500 up to 1999, or with no
        // measurable lag, the window counts as one with drop-outs; from 2000 on the lag is judged.
        if (soundingMs < soundWindowMs / 5) {
            fail(QStringLiteral("MPRIS says Playing and the log says ready, but only %1 of the "
                                "last %2 ms carried the station (%3); log: %4")
                     .arg(soundingMs)
                     .arg(soundWindowMs)
                     .arg(what, logExcerpt(stepLogFrom_)));
            return;
        }
        const std::optional<qint64> lag = lagBehindLiveMs(heard, instant);
        if (!lag || soundingMs < soundWindowMs * 8 / 10) {
            // Short drop-outs: count them and listen to the next window. On a loaded machine
            // one window can lose a few 50-ms blocks; a broken program loses them every time.
            ++figures_.dropOutWindows;
            if (++dropOuts < 3) {
                windowFromMs = now;
                continue;
            }
            fail(QStringLiteral("three windows in a row with drop-outs (the last: %1 of %2 ms "
                                "carried the station, %3); log: %4")
                     .arg(soundingMs)
                     .arg(soundWindowMs)
                     .arg(what, logExcerpt(stepLogFrom_)));
            return;
        }
        ++figures_.soundChecks;
        const bool live = dialLive();
        if (!live && !dial_.known) {
            outcome_ += QStringLiteral("playing %1 (dial not known after a failure)")
                            .arg(currentEndpoint());
            return;
        }
        // At 12.5 s the lag may differ from 12500 ms by soakDialToleranceMs either way. At the
        // live edge dialMs is 0 and the upper limit also gains the whole burst.
        const qint64 dialMs = live ? 0 : qint64(std::llround(dial_.delaySeconds * 1000));
        // At the live edge the player starts with the burst the server sent on connecting.
        const qint64 lowMs = dialMs - soakDialToleranceMs;
        const qint64 highMs = dialMs + soakDialToleranceMs + (live ? burstSeconds * 1000 : 0);
        // The figures are taken before the limits are tested, so lags that fail the step are
        // included in them.
        if (live) {
            figures_.liveLagMs << *lag;
        } else {
            figures_.rewindErrorMs << qAbs(*lag - dialMs);
        }
        outcome_ += QStringLiteral("playing %1, %2 ms behind live (dial: %3)")
                        .arg(currentEndpoint())
                        .arg(*lag)
                        .arg(live ? QStringLiteral("live edge")
                                  : QStringLiteral("%1 s").arg(dial_.delaySeconds, 0, 'f', 1));
        if (*lag < lowMs || *lag > highMs) {
            fail(QStringLiteral("the sound is %1 ms behind live but the dial shows %2 (allowed "
                                "%3..%4 ms); %5; log: %6")
                     .arg(*lag)
                     .arg(live ? QStringLiteral("the live edge")
                               : QStringLiteral("%1 s").arg(dial_.delaySeconds))
                     .arg(lowMs)
                     .arg(highMs)
                     .arg(what, logExcerpt(stepLogFrom_)));
            return;
        }
        if (pendingRecoveryFromMs_) {
            ++figures_.recoveries;
            // Counts from the setting of the fault to the moment the ready state was noticed; the
            // time spent listening afterwards is left out.
            figures_.recoveryMs << *readySince - *pendingRecoveryFromMs_;
            pendingRecoveryFromMs_.reset();
        }
        return;
    }
    // Reached when the time ran out before a window could be judged.
    readLog();
    const qsizetype last = lastDecisiveIndex();
    fail(QStringLiteral("the listener pressed for sound but after %1 s MPRIS says %2 and the "
                        "last player line is \"%3\"; log: %4")
             .arg(timeoutMs / 1000)
             .arg(QString::fromUtf8(mprisStatus()),
                  last < 0 ? QStringLiteral("(none)") : lines_[last].text,
                  logExcerpt(stepLogFrom_)));
}

void ListenerSoak::checkSilence() {
    // Paused: MPRIS says so within a few seconds and the sink goes quiet.
    if (!waitUntil([&] { return mprisStatus() == "Stopped"; }, 5000)) {
        fail(QStringLiteral("paused, but MPRIS still says %1; log: %2")
                 .arg(QString::fromUtf8(mprisStatus()), logExcerpt(stepLogFrom_)));
        return;
    }
    // The last 1000 ms are examined after 1500 ms of waiting, which leaves a fade about 500 ms
    // from the first "Stopped" to die away.
    idle(1500);
    const qint64 now = recorder_.nowMs();
    const QList<int> tones = ToneSequence(60).tonePerWindow(recorder_.samples(now - 1000, now),
                                                            SinkRecorder::sampleRate);
    // A window without a tone is given as -1. Up to a tenth of the windows may still sound: of 20,
    // 2 pass and 3 fail.
    const qsizetype sounding = tones.size() - tones.count(-1);
    outcome_ += QStringLiteral("stopped");
    // Asked a second time to catch a program that starts again by itself during the wait.
    if (mprisStatus() != "Stopped") {
        fail(QStringLiteral("paused, but MPRIS went back to %1 by itself; log: %2")
                 .arg(QString::fromUtf8(mprisStatus()), logExcerpt(stepLogFrom_)));
    } else if (sounding > tones.size() / 10) {
        fail(QStringLiteral("paused, but %1 of %2 windows of the last second still sound")
                 .arg(sounding)
                 .arg(tones.size()));
    }
}

void ListenerSoak::checkLog() {
    readLog();
    bool explainedFailover = false;
    // Starts where the last check ended, not at this step's action, so that lines logged between
    // the steps are judged too.
    for (qsizetype i = checkedLogTo_; i < lines_.size(); ++i) {
        const LogLine& line = lines_[i];
        if (line.text.contains(QLatin1String("[zone-error]")) ||
            line.text.contains(QLatin1String("[ui-error]")) ||
            line.text.contains(QLatin1String("[uncaught]"))) {
            fail(QStringLiteral("the log reports a failure nobody caught: %1").arg(line.text));
            return;
        }
        if (!line.text.contains(failoverText)) {
            continue;
        }
        // The endpoint stored with the line is the one in force when it was logged, not the
        // current one, which the failover may already have changed.
        const QString mount = mountOfEndpoint(line.endpoint);
        if (!faultedMounts_.contains(mount)) {
            fail(QStringLiteral("\"%1\" on %2 (%3) with no fault injected there since the last "
                                "check; log: %4")
                     .arg(line.text, line.endpoint, mount, logExcerpt(checkedLogTo_)));
            return;
        }
        ++figures_.failovers;
        explainedFailover = true;
    }
    if (explainedFailover) {
        // Stays set until the preference really changes, which may be in a later step, and is used
        // up by that one change.
        endpointChangeExplained_ = true;
    }
    const QString endpoint = app_->preference(QStringLiteral("lastEndpointId")).toString();
    if (endpoint != lastEndpointPreference_) {
        // The first connection writes it; later only a failover or a quality toggle may.
        if (!lastEndpointPreference_.isEmpty() && !endpointChangeExplained_) {
            fail(QStringLiteral("lastEndpointId changed from %1 to %2 without a failover after "
                                "a fault or a quality toggle; log: %3")
                     .arg(lastEndpointPreference_, endpoint, logExcerpt(checkedLogTo_)));
        }
        // Taken over after a failure as well, so that the same change is reported once.
        lastEndpointPreference_ = endpoint;
        endpointChangeExplained_ = false;
    }
}

// Only records: it does not end the calling method, which has to return by itself where going on
// makes no sense. stepText_ must already describe the action, because it goes into the message.
void ListenerSoak::fail(const QString& what) {
    const QString message = QStringLiteral("seed %1 step %2 (%3): %4")
                                .arg(settings_.seed)
                                .arg(step_)
                                .arg(stepText_, what);
    figures_.failures << message;
    print_(QStringLiteral("FAIL ") + message);
    stepFailed_ = true;
}

// Starts playerctl for each question and blocks until it ends. On failure the answer is empty,
// which equals neither "Playing" nor "Stopped", so the waits treat it as not there yet.
QByteArray ListenerSoak::mprisStatus() const {
    return runProgram(
               QStringLiteral("playerctl"),
               {QStringLiteral("-p"), QStringLiteral("kovstation"), QStringLiteral("status")})
        .trimmed();
}

void ListenerSoak::readLog() {
    QFile file(app_->logPath());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(logBytesRead_)) {
        return;
    }
    const QByteArray fresh = file.readAll();
    // Only whole lines are taken; a half-written one is read again next time. From "abc\nde" the
    // offset moves on by 4, past the line break, and "de" stays for the next call.
    const qsizetype end = fresh.lastIndexOf('\n');
    if (end < 0) {
        return;
    }
    logBytesRead_ += end + 1;
    static const QRegularExpression endpointField(QStringLiteral("endpoint=([A-Za-z0-9-]+)"));
    for (const QByteArray& raw : fresh.left(end).split('\n')) {
        const QString text = QString::fromUtf8(raw);
        const bool player = text.contains(QLatin1String("[player]"));
        if (player) {
            const auto match = endpointField.match(text);
            if (match.hasMatch()) {
                // Remembered beyond this call, so a player line that names no endpoint is stored
                // with the last one named.
                endpointNow_ = match.captured(1);
            }
        }
        if (player || text.contains(QLatin1String("-error]")) ||
            text.contains(QLatin1String("[uncaught]"))) {
            lines_.append({text, endpointNow_});
        }
    }
}

qsizetype ListenerSoak::lastDecisiveIndex() const {
    for (qsizetype i = lines_.size() - 1; i >= 0; --i) {
        if (decisive(lines_[i].text)) {
            return i;
        }
    }
    return -1;
}

// Returns the index rather than a yes or no: by comparing indexes checkSound() notices a state
// that was left and reached again between two looks.
qsizetype ListenerSoak::readyLineIndex() {
    readLog();
    const qsizetype last = lastDecisiveIndex();
    if (last < 0 || !lines_[last].text.contains(
                        QLatin1String("[player] state playing=true processing=ready"))) {
        return -1;
    }
    return last;
}

bool ListenerSoak::playingAndReady() {
    // The log is asked first, so playerctl is not started while the log already says no.
    return readyLineIndex() >= 0 && mprisStatus() == "Playing";
}

// dial_ itself is left as it is; a connect line logged after the press overrides its delay on each
// call.
bool ListenerSoak::dialLive() {
    readLog();
    if (dial_.live) {
        return true;
    }
    // A new connection starts at the live edge.
    for (qsizetype i = dial_.setAtLog; i < lines_.size(); ++i) {
        if (lines_[i].text.contains(connectText)) {
            return true;
        }
    }
    return false;
}

QString ListenerSoak::currentEndpoint() {
    readLog();
    if (!endpointNow_.isEmpty()) {
        return endpointNow_;
    }
    // Not connected yet: the remembered endpoint goes first, else the tier's first.
    const QString remembered = app_->preference(QStringLiteral("lastEndpointId")).toString();
    if (!remembered.isEmpty()) {
        return remembered;
    }
    return highQuality_ ? QStringLiteral("yrt-mp3-320") : QStringLiteral("nadaje-mp3-128");
}

// With `from` at 40 and 50 lines the excerpt starts at 39; with 100 lines it starts at 75, since
// the limit of 25 then weighs more than the context.
QString ListenerSoak::logExcerpt(qsizetype from) const {
    // The player's lines since `from`, at most the last 25 (and the one before for context).
    const qsizetype start = qMax<qsizetype>(qMax<qsizetype>(0, from - 1), lines_.size() - 25);
    QStringList excerpt;
    for (qsizetype i = start; i < lines_.size(); ++i) {
        excerpt << lines_[i].text;
    }
    return QStringLiteral("\n    ") + excerpt.join(QStringLiteral("\n    "));
}

// Pairs the two clocks by taking the middle of the recorder's time before and after the simulator
// answers. With 1000 before and 1040 after, the station's time is put at 1020, at most 20 ms off.
StationInstant ListenerSoak::stationNow() {
    const qint64 before = recorder_.nowMs();
    const qint64 station = sim_->elapsedMs();
    return {(before + recorder_.nowMs()) / 2, station};
}
