/*
 * The clock is built on the first call to system().
 */
#include "async/clock.h"

#include "async/system_clock.h"

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}
