#pragma once

#include <qcoro/qcorotask.h>

/// Runs a task that nobody waits for. A failure is logged as "[zone-error] " plus its text,
/// then its stack trace on a line of its own, and the program goes on.
void startDetached(QCoro::Task<> task);
