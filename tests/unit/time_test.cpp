#include <qel/Time.h>

#include <gtest/gtest.h>

#include <ctime>
#include <signal.h>
#include <sys/time.h>

namespace
{
    volatile sig_atomic_t alarms = 0;

    void OnAlarm(int) { ++alarms; }

    double Now()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
    }
}//namespace

// The engine's closed libraries are compiled against this value: time values count seconds.
TEST(Time, OneSecondIsOne)
{
    static_assert(QEL_TIME_ONE_SECOND == 1, "QEL_TIME_ONE_SECOND is 1");
}

// Signals every 20 ms interrupt the sleep; it still lasts the whole time.
TEST(WaitTime, SleepsTheWholeTimeDespiteSignals)
{
    struct sigaction sa = {};
    sa.sa_handler = OnAlarm;    // no SA_RESTART: each signal interrupts the sleep
    sigemptyset(&sa.sa_mask);
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);

    itimerval every = {{0, 20000}, {0, 20000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

    const double start = Now();
    qel::WaitTime(0.25);
    const double slept = Now() - start;

    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);

    EXPECT_GE(slept, 0.25);
    EXPECT_GT(alarms, 0);
}
