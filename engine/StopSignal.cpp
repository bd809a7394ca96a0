#include "StopSignal.h"
#include "EngineLog.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace qel
{
    namespace engine
    {
        namespace
        {
            const int stop_signals[] = {SIGINT, SIGTERM};
            const int stop_signal_count = sizeof(stop_signals) / sizeof(stop_signals[0]);

            std::atomic<int> stop_signal{0};
            std::atomic<int> wake_read{-1};
            std::atomic<int> wake_write{-1};

            std::mutex arm_lock;                            // guards the three below
            int arm_count = 0;
            struct sigaction old_actions[stop_signal_count];

            sigset_t new_thread_mask;                       // valid while arm_count > 0

            static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

            void OnStopSignal(int sig)
            {
                const int saved_errno = errno;

                stop_signal.store(sig);

                const int fd = wake_write.load();

                if (fd >= 0)
                {
                    const char byte = 1;
                    ssize_t n = write(fd, &byte, 1);    // a full pipe is already readable
                    (void)n;
                }

                errno = saved_errno;
            }

            void DrainWakePipe()
            {
                const int fd = wake_read.load();
                char buf[64];

                if (fd >= 0)
                    while (read(fd, buf, sizeof(buf)) > 0) {}
            }

            void OpenWakePipe()
            {
                if (wake_read.load() >= 0)
                    return;

                int fds[2];

                if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
                {
                    char buf[128];
                    LogF(logger::llProblem, "stop signals: pipe2 failed: %s; a waiting accept wakes only at its time limit",
                         ErrorText(errno, buf, sizeof(buf)));
                    return;
                }

                wake_read.store(fds[0]);
                wake_write.store(fds[1]);
            }

            // SIGINT and SIGTERM.
            void StopSignalSet(sigset_t *set)
            {
                sigemptyset(set);

                for (int sig : stop_signals)
                    sigaddset(set, sig);
            }
        }//namespace

        void ArmStopSignals()
        {
            std::lock_guard<std::mutex> guard(arm_lock);

            if (arm_count++ > 0)
                return;

            OpenWakePipe();
            DrainWakePipe();
            stop_signal.store(0);

            struct sigaction sa = {};
            sa.sa_handler = OnStopSignal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESTART;

            for (int i = 0; i < stop_signal_count; ++i)
                sigaction(stop_signals[i], &sa, &old_actions[i]);

            sigset_t set;
            StopSignalSet(&set);
            pthread_sigmask(SIG_UNBLOCK, &set, &new_thread_mask);
            sigorset(&new_thread_mask, &new_thread_mask, &set);
        }

        void DisarmStopSignals()
        {
            std::lock_guard<std::mutex> guard(arm_lock);

            if (arm_count == 0 || --arm_count > 0)
                return;

            for (int i = 0; i < stop_signal_count; ++i)
                sigaction(stop_signals[i], &old_actions[i], nullptr);

            // A stop that came is spent with the run it ended; the pipe stays for the next Arm.
            DrainWakePipe();
            stop_signal.store(0);
        }

        void NewThreadSignalMask(sigset_t *mask)
        {
            {
                std::lock_guard<std::mutex> guard(arm_lock);

                if (arm_count > 0)
                {
                    *mask = new_thread_mask;
                    return;
                }
            }

            sigset_t stop;
            StopSignalSet(&stop);
            pthread_sigmask(SIG_BLOCK, nullptr, mask);
            sigorset(mask, mask, &stop);
        }

        int StopSignal()
        {
            return stop_signal.load();
        }

        int StopWakeFd()
        {
            return wake_read.load();
        }
    }//namespace engine
}//namespace qel
