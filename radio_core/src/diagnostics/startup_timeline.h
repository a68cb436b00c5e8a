#pragma once

#include <QLatin1StringView>

/// Milestones of one start, from the process's start to the first sound, each logged once as
/// "[startup] {step} +{ms}ms". Marks made before the log is open wait for `logFromNowOn()`.
/// Any thread may mark; a step marked again is ignored, so a reconnect adds nothing.
namespace StartupTimeline {

/// Milliseconds since the process started (the kernel's start time, 10-ms grain).
qint64 sinceProcessStartMs();

void mark(QLatin1StringView step);

/// Logs what was marked so far; later marks are logged at once.
void logFromNowOn();

}  // namespace StartupTimeline
