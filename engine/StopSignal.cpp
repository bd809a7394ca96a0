#include "StopSignal.h"
#include "EngineLog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qel
{
    namespace engine
    {
        namespace
        {
            std::atomic<int> stop_signal{0};

            // Lives on the heap and is never destroyed: a worker may close a listener while
            // static objects are destroyed at exit.
            struct StopState
            {
                std::mutex lock;            // guards the two below; the stop thread takes it
                std::vector<int> listeners;
                bool run_begun = false;

                std::mutex life_lock;       // guards the rest: starting and ending the thread
                int users = 0;              // StartStopThread calls not yet undone
                pthread_t thread = {};
                int signal_fd = -1;
                int wake_fd = -1;           // an eventfd: written to end the thread
            };

            StopState &State()
            {
                static StopState *const state = new StopState;
                return *state;
            }

            void FillWithStopSignals(sigset_t *set)
            {
                sigemptyset(set);
                sigaddset(set, SIGINT);
                sigaddset(set, SIGTERM);
            }

            void ShutListener(int fd)
            {
                // Wakes a blocked accept (EINVAL), refuses new clients and resets those queued.
                if (shutdown(fd, SHUT_RD) != 0 && errno != ENOTCONN)
                    LogErrno(logger::llProblem, errno, "stop: cannot shut listener %d down", fd);
            }

            void OnStop(int sig)
            {
                StopState &state = State();
                bool run_begun;

                {
                    std::lock_guard<std::mutex> guard(state.lock);

                    // The first stop read is the one reported. Of stops pending together the
                    // signal descriptor hands over the lower-numbered first: SIGINT before
                    // SIGTERM, whichever came first.
                    int none = 0;
                    stop_signal.compare_exchange_strong(none, sig);

                    for (int fd : state.listeners)
                        ShutListener(fd);

                    run_begun = state.run_begun;
                }

                if (!run_begun)
                {
                    // Nothing serves yet, and start-up may be blocked anywhere: end here.
                    LogF(logger::llLog, "stopped by SIG%s during start-up", sigabbrev_np(sig));
                    FlushLog(1.0);
                    _exit(0);
                }
            }

            void *StopThreadMain(void *)
            {
                StopState &state = State();
                pollfd fds[2] = {{state.signal_fd, POLLIN, 0}, {state.wake_fd, POLLIN, 0}};

                for (;;)
                {
                    if (poll(fds, 2, -1) < 0)
                    {
                        if (errno == EINTR)
                            continue;

                        if (errno == ENOMEM)
                        {
                            poll(nullptr, 0, 100);     // the kernel's table for poll: try again soon
                            continue;
                        }

                        LogErrno(logger::llError, errno, "stop thread: poll failed, so stop signals are no longer taken");
                        return nullptr;
                    }

                    if (fds[1].revents)
                        return nullptr;

                    signalfd_siginfo info;
                    const ssize_t n = read(state.signal_fd, &info, sizeof(info));

                    if (n == static_cast<ssize_t>(sizeof(info)))
                        OnStop(static_cast<int>(info.ssi_signo));
                    else if (n < 0 && errno != EINTR && errno != EAGAIN)
                    {
                        LogErrno(logger::llError, errno, "stop thread: cannot read the stop signals");
                        return nullptr;
                    }
                }
            }

            void CloseFds(StopState &state)
            {
                if (state.signal_fd >= 0)
                    close(state.signal_fd);
                if (state.wake_fd >= 0)
                    close(state.wake_fd);
                state.signal_fd = -1;
                state.wake_fd = -1;
            }
        }//namespace

        bool StartStopThread()
        {
            StopState &state = State();
            std::lock_guard<std::mutex> life(state.life_lock);

            sigset_t set;
            FillWithStopSignals(&set);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);

            if (state.users++ > 0)
                return true;

            const char *failed = nullptr;
            int err = 0;

            state.signal_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);

            if (state.signal_fd < 0)
                failed = "signalfd", err = errno;
            else if ((state.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0)
                failed = "eventfd", err = errno;
            else
            {
                // A stop that came before (the program blocks the signals before main)
                // is taken here and now, as a stop during start-up: it ends the process before
                // anything listens. Nothing pending reads EAGAIN; any other failure is the
                // thread's to meet and log on the same descriptor.
                signalfd_siginfo info;

                if (read(state.signal_fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
                    OnStop(static_cast<int>(info.ssi_signo));

                // The thread inherits the blocked stop signals from here.
                err = pthread_create(&state.thread, nullptr, StopThreadMain, nullptr);

                if (err != 0)
                    failed = "pthread_create";
            }

            if (failed)
            {
                LogErrno(logger::llError, err, "cannot start the stop thread: %s failed", failed);
                CloseFds(state);
                --state.users;
                return false;
            }

            return true;
        }

        void EndStopThread()
        {
            StopState &state = State();
            std::lock_guard<std::mutex> life(state.life_lock);

            if (state.users == 0 || --state.users > 0)
                return;

            const uint64_t one = 1;
            ssize_t n = write(state.wake_fd, &one, sizeof(one));
            (void)n;    // an eventfd takes a write unless its counter is near overflow

            pthread_join(state.thread, nullptr);

            // A stop still pending belongs to the run that just ended.
            signalfd_siginfo info;
            while (read(state.signal_fd, &info, sizeof(info)) > 0) {}

            CloseFds(state);

            std::lock_guard<std::mutex> guard(state.lock);
            state.run_begun = false;
            stop_signal.store(0);
        }

        void BeginRun()
        {
            StopState &state = State();
            std::lock_guard<std::mutex> guard(state.lock);
            state.run_begun = true;
        }

        int StopSignal()
        {
            return stop_signal.load();
        }

        void WatchListener(int fd)
        {
            StopState &state = State();
            std::lock_guard<std::mutex> guard(state.lock);

            if (stop_signal.load())
                ShutListener(fd);

            state.listeners.push_back(fd);
        }

        void ForgetListener(int fd)
        {
            StopState &state = State();
            std::lock_guard<std::mutex> guard(state.lock);
            auto &list = state.listeners;
            list.erase(std::remove(list.begin(), list.end(), fd), list.end());
        }
    }//namespace engine
}//namespace qel
