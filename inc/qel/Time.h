// Time values count seconds.
#pragma once

#define QEL_TIME_ONE_SECOND 1

namespace qel
{
    // Sleeps the whole `seconds`, also when a signal interrupts the sleep; returns at once for
    // 0, a negative time or NaN.
    void WaitTime(double seconds);
}//namespace qel
