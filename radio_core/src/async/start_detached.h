#pragma once

#include <qcoro/qcorotask.h>
#include <chrono>

/// Runs a task that nobody waits for. A failure is logged as "[zone-error] " plus its text,
/// then its stack trace on a line of its own, and the program goes on.
void startDetached(QCoro::Task<> task);

/// Like startDetached(), for work that must end before the process does (closing the history
/// database, releasing the audio source): waitForExitWork() waits for it.
void startExitWork(QCoro::Task<> task);

/// Runs the event loop until every task given to startExitWork() has ended, for at most
/// `limit`. Returns false, and logs how many are still running, when the time ran out.
bool waitForExitWork(std::chrono::milliseconds limit);
