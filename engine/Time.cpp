#include <qel/Time.h>

#include <cerrno>
#include <cmath>
#include <ctime>

namespace qel
{
    void WaitTime(double seconds)
    {
        if (!(seconds > 0))     // also NaN
            return;

        // Sleeping to an absolute deadline lets an interrupted sleep go on for just the rest.
        const double longest = 1e9;     // about 31 years: keeps the deadline in range
        const double capped = seconds < longest ? seconds : longest;
        const double whole = std::floor(capped);

        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(whole);
        deadline.tv_nsec += static_cast<long>((capped - whole) * 1e9);

        if (deadline.tv_nsec >= 1000000000)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }

        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
    }
}//namespace qel
