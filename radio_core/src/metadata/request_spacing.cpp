#include "metadata/request_spacing.h"

#include <QDateTime>
#include <algorithm>

#include "async/clock.h"

RequestSpacing::RequestSpacing(std::chrono::milliseconds interval) : interval_(interval) {}

QCoro::Task<> RequestSpacing::waitForTurn(Clock& clock) {
    const qint64 now = clock.now().toMSecsSinceEpoch();
    // Turns lie at most one interval per waiting caller ahead; more means the clock was set
    // back, and waiting for it would stall every lookup.
    const qint64 furthest = now + interval_.count() * (waiting_ + 1);
    const qint64 turn = nextTurnMs_ > furthest ? now : std::max(nextTurnMs_, now);
    nextTurnMs_ = turn + interval_.count();
    if (turn <= now) {
        co_return;
    }
    ++waiting_;
    co_await clock.sleep(std::chrono::milliseconds(turn - now));
    --waiting_;
}

RequestSpacing& RequestSpacing::musicBrainz() {
    // The one piece of process-wide mutable state of the metadata code: the service's rate
    // limit is per client machine, not per RadioMetadataClient.
    static RequestSpacing spacing(std::chrono::seconds(1));
    return spacing;
}
