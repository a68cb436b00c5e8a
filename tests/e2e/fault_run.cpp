/*
 * Breaks the station's streams on request while the player runs, and judges from the player's log
 * and the recorded sound how it gets back to playing. waitForFirstSound() has to succeed before
 * the first inject(), as it sets the starting endpoint and the clock. Waiting goes through
 * waitFor(), which keeps reading the log into lines_, where the conditions look for failovers and
 * ready lines. The place in the endpoint order, the failures in a row and the time since the last
 * ready line carry over from one fault to the next, so the faults of a run are not independent.
 */
#include "fault_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>

namespace {

const QString failoverText = QStringLiteral("[player] failover after error: ");
// The endpoint is the only capture. captured(1) is empty for a line that does not match, and
// inject() uses that as its test for a ready line.
const QRegularExpression readyLine(
    QStringLiteral("\\[player\\] state playing=true processing=ready "
                   "appStatus=PlaybackStatus\\.\\w+ endpoint=(\\S+)"));

// The program resets its count of failures in a row after this long playing steadily.
constexpr qint64 steadyPlayingMs = 60'000;
// Outer limits for a program that never recovers; the budget is judged on the recording.
constexpr int failoverTimeoutMs = 90'000;
constexpr int soundTimeoutMs = 20'000;

}  // namespace

// The name goes into the control request as its kind, so it must be a word the station knows.
QString mountFaultName(MountFaultKind kind) {
    switch (kind) {
        case MountFaultKind::close:
            return QStringLiteral("close");
        case MountFaultKind::stall:
            return QStringLiteral("stall");
        case MountFaultKind::unavailable:
            return QStringLiteral("503");
        case MountFaultKind::garbage:
            return QStringLiteral("garbage");
        case MountFaultKind::refuse:
            return QStringLiteral("refuse");
    }
    return {};
}

// The count includes the failure being waited out: three in a row cost 1 + 2 + 5 = 8 s.
std::chrono::milliseconds failoverBackOff(int failuresInARow) {
    using std::chrono::seconds;
    switch (failuresInARow) {
        case 0:
        case 1:
            return seconds(1);
        case 2:
            return seconds(2);
        case 3:
            return seconds(5);
        default:
            return seconds(10);
    }
}

QStringList highQualityEndpointOrder() {
    return {QStringLiteral("yrt-mp3-320"), QStringLiteral("yrt-mp3-192"),
            QStringLiteral("nadaje-aac-64"), QStringLiteral("nadaje-mp3-128")};
}

// Keep it in step with highQualityEndpointOrder(): inject() builds its requests from the mount
// given here, and an unknown endpoint gives an empty one.
QString mountOfEndpoint(const QString& endpoint) {
    if (endpoint == QLatin1String("nadaje-mp3-128")) {
        return QStringLiteral("/kov");
    }
    if (endpoint == QLatin1String("nadaje-aac-64")) {
        return QStringLiteral("/kov.aac");
    }
    if (endpoint == QLatin1String("yrt-mp3-320")) {
        return QStringLiteral("/radiokov");
    }
    if (endpoint == QLatin1String("yrt-mp3-192")) {
        return QStringLiteral("/radiokov192");
    }
    return {};
}

// Replaces an existing file. The header is always written, so empty lines still count as success;
// a folder that could not be made shows up as a failed open().
bool writeListenerPreferences(const QString& home, const QByteArray& lines) {
    QDir(home).mkpath(QStringLiteral("config/kov_station"));
    QFile file(QDir(home).filePath(QStringLiteral("config/kov_station/preferences.ini")));
    return file.open(QIODevice::WriteOnly) && file.write("[General]\n" + lines) > 0;
}

// Counts neighbouring tones that each follow the one before, with 0 after 59: 58, 59, 0, 5 gives
// 3. A segment without a tone, or one under 800 ms, breaks the run. The start value -2 makes the
// expected tone -1, which no segment that gets that far can have.
int longestAscendingRun(const QList<ToneSequence::Segment>& segments) {
    int best = 0, run = 0, previous = -2;
    for (const auto& segment : segments) {
        if (segment.tone < 0 || segment.lengthMs < 800) {
            run = 0;
            previous = -2;
            continue;
        }
        run = (segment.tone == (previous + 1) % 60) ? run + 1 : 1;
        previous = segment.tone;
        best = qMax(best, run);
    }
    return best;
}

// Takes a copy because it sorts. An empty list gives -1, and an even count the mean of the middle
// two, rounded towards zero: 1 and 4 give 2.
qint64 median(QList<qint64> values) {
    if (values.isEmpty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const qsizetype half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

FaultRun::FaultRun(KovStationProcess& app, StationSimProcess& sim, SinkRecorder& recorder,
                   QStringList order)
    : app_(app), sim_(sim), recorder_(recorder), order_(std::move(order)) {}

// Takes up what the log has gained since the last call. Text after the last newline waits in
// partialLine_, so a line caught half written is never matched with its endpoint cut short. A log
// that does not exist yet is simply no news.
void FaultRun::readLog() {
    QFile file(app_.logPath());
    if (!file.open(QIODevice::ReadOnly) || file.size() <= logOffset_) {
        return;
    }
    file.seek(logOffset_);
    const QByteArray added = file.readAll();
    logOffset_ += added.size();
    partialLine_ += added;
    const qsizetype end = partialLine_.lastIndexOf('\n');
    if (end < 0) {
        return;
    }
    for (const QByteArray& raw : partialLine_.left(end).split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.contains(QLatin1String("[player] "))) {
            continue;
        }
        // Counted from when the line is read, not from when it was written, so the log has to be
        // read regularly for this to be right.
        if (readyLine.match(line).hasMatch()) {
            sinceReady_.start();
        }
        lines_.append(line);
    }
    partialLine_.remove(0, end + 1);
}

// Reads the log before each check, and checks at least once even with a timeout of 0. The timeout
// is looked at after the check, so it can be overrun by one round.
bool FaultRun::waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        readLog();
        if (done()) {
            return true;
        }
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        // Coarse steps: the tone analysis costs CPU that the measured program shares.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(100);
    }
}

// Waits through waitFor() and not in one sleep, so that sinceReady_ stays true to the log
// meanwhile.
void FaultRun::idle(int ms) {
    waitFor([] { return false; }, ms);
}

// Needs both the log's word and the sound: first a ready line on the order's first endpoint, then
// two tones in a row. error is written on failure only, and must not be null.
bool FaultRun::waitForFirstSound(int timeoutMs, QString* error) {
    const qint64 from = recorder_.nowMs();
    const QString first = order_.value(0);
    const bool ready = waitFor(
        [&] {
            return std::any_of(lines_.cbegin(), lines_.cend(), [&](const QString& line) {
                return readyLine.match(line).captured(1) == first;
            });
        },
        timeoutMs);
    if (!ready) {
        *error = QStringLiteral("the program never said it played %1").arg(first);
        return false;
    }
    if (!waitFor(
            [&] { return longestAscendingRun(recorder_.segments(from, recorder_.nowMs())) >= 2; },
            soundTimeoutMs)) {
        *error =
            QStringLiteral("it said it played %1, but the station's tones were not heard: %2")
                .arg(first, ToneSequence::describe(recorder_.segments(from, recorder_.nowMs())));
        return false;
    }
    index_ = 0;
    clock_.start();
    return true;
}

bool FaultRun::control(const QByteArray& request, FaultOutcome& outcome) {
    if (sim_.control(request)) {
        return true;
    }
    outcome.problem =
        QStringLiteral("the station refused the fault request %1").arg(QString::fromUtf8(request));
    return false;
}

// Expects the program to be playing. The outcome is filled in as far as the run gets, and problem
// stays empty only if the program resumed on the expected endpoint and was heard.
FaultOutcome FaultRun::inject(MountFaultKind kind) {
    readLog();
    FaultOutcome outcome;
    outcome.kind = kind;
    outcome.atSeconds = elapsedSeconds();
    outcome.fromEndpoint = currentEndpoint();
    // These two faults only show when a connection is made, so the playing stream is closed and
    // the next endpoint refuses. That skips one more place: from yrt-mp3-320 with a 503,
    // yrt-mp3-192 refuses and nadaje-aac-64 is expected.
    const bool metOnConnect = kind == MountFaultKind::unavailable || kind == MountFaultKind::refuse;
    const qsizetype steps = metOnConnect ? 2 : 1;
    const QString next = order_.value((index_ + 1) % order_.size());
    outcome.expectedEndpoint = order_.value((index_ + steps) % order_.size());
    // Follows the program's own reset, so that the back-off budgeted below starts again at 1 s
    // when the program's does.
    if (!sinceReady_.isValid() || sinceReady_.elapsed() >= steadyPlayingMs) {
        failuresInARow_ = 0;
    }

    const QByteArray name = mountFaultName(kind).toUtf8();
    const QByteArray playingMount = mountOfEndpoint(outcome.fromEndpoint).toUtf8();
    QSet<QString> faulted{outcome.fromEndpoint};
    const qint64 faultAt = recorder_.nowMs();
    // Ready lines from before the fault must not pass for a recovery; the readLog() at the top has
    // already taken them in.
    const qsizetype from = lines_.size();
    if (metOnConnect) {
        faulted.insert(next);
        // The refusal first, so that the reconnect meets it.
        if (!control("/control/fault?mount=" + mountOfEndpoint(next).toUtf8() + "&kind=" + name,
                     outcome) ||
            !control("/control/fault?mount=" + playingMount + "&kind=close&after=0", outcome)) {
            // The first of the two requests may have been accepted, and its fault must not stay on
            // for the next one.
            sim_.control("/control/clear");
            return outcome;
        }
    } else if (!control("/control/fault?mount=" + playingMount + "&kind=" + name + "&after=0",
                        outcome)) {
        sim_.control("/control/clear");
        return outcome;
    }

    // The first line that says it plays, after a failover, on an endpoint without a fault.
    qsizetype resumedAt = -1;
    // Scans again from the fault on each round, since failedOver starts afresh. It also ends when
    // the program is gone, so resumedAt, not the result, tells whether it recovered.
    waitFor(
        [&] {
            bool failedOver = false;
            for (qsizetype i = from; i < lines_.size(); ++i) {
                failedOver |= lines_[i].contains(failoverText);
                const QString endpoint = readyLine.match(lines_[i]).captured(1);
                if (failedOver && !endpoint.isEmpty() && !faulted.contains(endpoint)) {
                    resumedAt = i;
                    outcome.resumedEndpoint = endpoint;
                    return true;
                }
            }
            return !app_.running();
        },
        failoverTimeoutMs);
    const qint64 readyAt = recorder_.nowMs();
    // Failovers after the resumption do not belong to this fault's budget.
    const qsizetype followedTo = resumedAt >= 0 ? resumedAt : lines_.size();
    for (qsizetype i = from; i < followedTo; ++i) {
        const qsizetype at = lines_[i].indexOf(failoverText);
        if (at >= 0) {
            const QString error = lines_[i].mid(at + failoverText.size()).trimmed();
            outcome.failoverErrors << error;
            ++failuresInARow_;
            // Counted up first, then looked up. From a count of 0, a refused reconnect with two
            // failovers gives 1 + 2 s, and with the fixed second below 4000 ms; a stall with one
            // failover gives 1 + 5 + 1 s, 7000 ms.
            outcome.budgetMs += failoverBackOff(failuresInARow_).count();
            // A stall is a fault only once 5 s without audio have shown it.
            if (error.startsWith(QLatin1String("no audio for 5s"))) {
                outcome.budgetMs += 5000;
            }
        }
    }
    outcome.budgetMs += 1000;
    sim_.control("/control/clear");

    if (!app_.running()) {
        outcome.problem = QStringLiteral("the program is gone");
        return outcome;
    }
    if (resumedAt < 0) {
        outcome.problem =
            outcome.failoverErrors.isEmpty()
                ? QStringLiteral("no failover within %1 s").arg(failoverTimeoutMs / 1000)
                : QStringLiteral(
                      "failed over but played on no endpoint without a fault within "
                      "%1 s")
                      .arg(failoverTimeoutMs / 1000);
        // The fault is off now: whatever plays next is where the run goes on.
        waitFor(
            [&] {
                // Newest first, and endpoints that had the fault count too: this only finds the
                // place from which the next fault starts.
                for (qsizetype i = lines_.size() - 1; i >= from; --i) {
                    const QString endpoint = readyLine.match(lines_[i]).captured(1);
                    if (!endpoint.isEmpty()) {
                        index_ = qMax(0, int(order_.indexOf(endpoint)));
                        return true;
                    }
                }
                return false;
            },
            soundTimeoutMs);
        return outcome;
    }
    // Follows where the program really plays, even if that is not the expected endpoint. An
    // endpoint outside the order counts as the first.
    index_ = qMax(0, int(order_.indexOf(outcome.resumedEndpoint)));
    if (outcome.resumedEndpoint != outcome.expectedEndpoint) {
        outcome.problem = QStringLiteral("played on %1, the order's next is %2")
                              .arg(outcome.resumedEndpoint, outcome.expectedEndpoint);
    }
    const bool heard = waitFor(
        [&] { return longestAscendingRun(recorder_.segments(readyAt, recorder_.nowMs())) >= 2; },
        soundTimeoutMs);
    // Starts 1 s before the fault, so that the last tone before the gap is there to measure from.
    const QList<ToneSequence::Segment> around =
        recorder_.segments(faultAt - 1000, recorder_.nowMs());
    if (!heard) {
        const QString unheard =
            QStringLiteral(
                "it said it played %1, but two tones in a row were not heard within "
                "%2 s: %3")
                .arg(outcome.resumedEndpoint)
                .arg(soundTimeoutMs / 1000)
                .arg(ToneSequence::describe(recorder_.segments(readyAt, recorder_.nowMs())));
        // A wrong endpoint may have been noted already; both problems are kept.
        outcome.problem = outcome.problem.isEmpty() ? unheard : outcome.problem + "; " + unheard;
        return outcome;
    }
    outcome.silenceMs = longestSilenceBetweenTonesMs(around).value_or(-1);
    return outcome;
}
