// The program's entry blocks the stop signals before any code of the program runs: a stop
// that comes before main stays pending (for the stop thread to take) instead of ending the
// process. This test program links that entry source, as every build of the program does.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace
{
    sigset_t mask_before_main;
    bool stopped_before_main = false;

    // A constructor of the program, run before main as the argument list's would be: it
    // records the mask and raises both stop signals, which would end this program unblocked.
    __attribute__((constructor)) void StopBeforeMain()
    {
        pthread_sigmask(SIG_BLOCK, nullptr, &mask_before_main);
        stopped_before_main = kill(getpid(), SIGINT) == 0 && kill(getpid(), SIGTERM) == 0;
    }
}//namespace

TEST(HoldStopSignals, AStopBeforeMainWaitsForTheStopThread)
{
    ASSERT_TRUE(stopped_before_main);

    sigset_t pending, now;
    ASSERT_EQ(sigpending(&pending), 0);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);

    for (int sig : {SIGINT, SIGTERM})
    {
        EXPECT_TRUE(sigismember(&mask_before_main, sig)) << sig;
        EXPECT_TRUE(sigismember(&now, sig)) << sig;
        EXPECT_TRUE(sigismember(&pending, sig)) << sig;

        // Taken as the stop thread would take it: the stop was kept, not lost.
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        const timespec none = {0, 0};
        EXPECT_EQ(sigtimedwait(&one, nullptr, &none), sig);
    }
}
