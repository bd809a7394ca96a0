/*
 * Starts the program as a child with fork and execv, applies each Launch condition in the child,
 * and follows the child through its pid, a pidfd and a cached wait status. Running and Wait reap
 * the child and store the status, and after that both report it ended. The destructor stops
 * whatever still runs and checks its exit and its standard error. Standard error is a log file, a
 * descriptor of the test's, or a full pipe that Stderr drains on each call.
 */
#include "e2e/harness/Process.h"

#include "e2e/harness/SocketTable.h"
#include "e2e/harness/Verdicts.h"
#include "support/FillUntilFull.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace e2e
{
    namespace
    {
        // The bytes that fill a stalled standard error before the program starts.
        const char kFiller = 'f';

        // A pipe of one page, full: its write end blocks, its read end does not. Returns the
        // read end, the write end in `write_end` and the bytes that fill it in `filled`; -1 on
        // failure.
        int FullPipe(int &write_end, size_t &filled)
        {
            int fds[2];

            if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
                return -1;

            // A one-page pipe fills with few bytes. Once its write end is made blocking, the
            // program's first write to standard error blocks until Stderr drains the pipe. The
            // read end is a separate file description and stays non-blocking.
            fcntl(fds[1], F_SETPIPE_SZ, 4096);
            filled = FillUntilFull(fds[1], kFiller);
            fcntl(fds[1], F_SETFL, 0);
            write_end = fds[1];
            return fds[0];
        }

        // In the child, between fork and exec: only async-signal-safe calls. Standard error
        // goes to `stderr_fd`, or to the log file when it is -1.
        [[noreturn]] void Exec(const std::string &dir, const std::string &log_path, const Launch &launch,
                               const std::vector<char *> &argv, int stderr_fd)
        {
            // Opens `path` as descriptor `target`, with nothing else left open.
            auto open_as = [](const char *path, int flags, int target) {
                const int fd = open(path, flags, 0644);

                // Any set-up failure ends the child with 126 and a failed exec with 127, and Wait
                // reports both as exit statuses.
                if (fd < 0 || (fd != target && dup2(fd, target) < 0))
                    _exit(126);

                if (fd != target)
                    close(fd);
            };

            if (stderr_fd < 0)
                open_as(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 2);
            else if (dup2(stderr_fd, 2) < 0)
                _exit(126);

            if (chdir(dir.c_str()) != 0)
                _exit(126);

            if (launch.stdin_closed)
                close(0);
            else
                open_as("/dev/null", O_RDONLY, 0);

            if (launch.max_descriptors > 0)
            {
                const rlimit lim = {launch.max_descriptors, launch.max_descriptors};

                if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                    _exit(126);
            }

            if (launch.soft_descriptors > 0)
            {
                rlimit lim;

                if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_max <= launch.soft_descriptors)
                    _exit(126);

                lim.rlim_cur = launch.soft_descriptors;

                if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                    _exit(126);
            }

            if (launch.output_closed)
            {
                close(1);
                close(2);
            }

            if (launch.free_descriptors > 0)
            {
                // A descriptor open here and not close-on-exec is still open at exec.
                rlim_t unused = 0, limit = 0;

                // Counts descriptors from 0 upward, taking a closed or close-on-exec one as free,
                // until enough are found; the limit is one past the last one counted. With 0 to 2
                // open, 3 close-on-exec, 4 closed and free_descriptors 2, the limit is 5.
                while (unused < launch.free_descriptors)
                {
                    const int flags = fcntl(static_cast<int>(limit++), F_GETFD);

                    if (flags < 0 || (flags & FD_CLOEXEC) != 0)
                        ++unused;
                }

                const rlimit lim = {limit, limit};

                if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                    _exit(126);
            }

            execv(argv[0], argv.data());
            _exit(127);
        }
    }//namespace

    Palisor::Palisor(const std::string &dir, const std::string &log_dir, const Launch &launch)
        : log_path(log_dir + "/palisor.stderr")
    {
        // argv points into argv_text, and both are built before fork so the child allocates
        // nothing. Both live until Exec has called execv.
        std::vector<std::string> argv_text = {launch.binary};
        argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());

        std::vector<char *> argv;

        for (std::string &a : argv_text)
            argv.push_back(&a[0]);

        argv.push_back(nullptr);

        int stalled_write = -1;

        // On failure pid stays -1, so Started is false and the destructor has nothing to stop.
        if (launch.stderr_stalled && (stalled_read = FullPipe(stalled_write, stalled_filler)) < 0)
        {
            ADD_FAILURE() << "cannot make a full pipe for standard error: " << ErrnoText(errno);
            return;
        }

        // Blocked in this thread around the fork, so that the child has them blocked from its
        // first instruction on; a signal sent at once then waits for the program.
        sigset_t stops, before;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);

        if (launch.stop_signals_blocked)
            pthread_sigmask(SIG_BLOCK, &stops, &before);

        pid = fork();

        if (pid == 0)
            Exec(dir, log_path, launch, argv, stalled_write >= 0 ? stalled_write : launch.stderr_fd);

        if (launch.stop_signals_blocked)
            pthread_sigmask(SIG_SETMASK, &before, nullptr);

        // Only the child keeps the write end, so the program alone fills the pipe.
        if (stalled_write >= 0)
            close(stalled_write);

        if (pid > 0)
            pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    }

    Palisor::~Palisor()
    {
        if (Running())
        {
            Signal(SIGTERM);
            // The SIGKILL path still fails the check below, since `stopped` holds the result of
            // the first wait.
            const int stopped = Wait(30s);

            if (stopped == -1)
            {
                kill(pid, SIGKILL);
                Wait(30s);
            }

            EXPECT_EQ(stopped, 0) << "palisor did not exit cleanly on SIGTERM\n" << Stderr();
        }

        const std::string report = SanitizerReport(Stderr());
        EXPECT_EQ(report, "") << Stderr();

        if (pidfd >= 0)
            close(pidfd);

        if (stalled_read >= 0)
            close(stalled_read);
    }

    std::string Palisor::Stderr() const
    {
        if (stalled_read < 0)
            return ReadFile(log_path);

        char buf[4096];
        ssize_t n;

        // The read end is non-blocking, so this takes what the pipe holds now and stops, and
        // stalled_log keeps it all across calls. With 4096 filler bytes and 100 written, 4196 are
        // kept and the last 100 returned.
        while ((n = read(stalled_read, buf, sizeof(buf))) > 0)
            stalled_log.append(buf, static_cast<size_t>(n));

        return stalled_log.substr(std::min(stalled_filler, stalled_log.size()));
    }

    bool Palisor::Running()
    {
        // A stored status means the child was reaped already, so waitpid is not called for it
        // again.
        if (pid <= 0 || status >= 0)
            return false;

        int st;

        if (waitpid(pid, &st, WNOHANG) == pid)
        {
            status = st;
            return false;
        }

        return true;
    }

    int Palisor::Wait(std::chrono::milliseconds limit)
    {
        if (status < 0 && pidfd >= 0)
        {
            pollfd pfd = {pidfd, POLLIN, 0};

            // The pidfd becomes readable when the child ends, and only then does the blocking
            // waitpid reap it. A child ended by SIGKILL then gives 137.
            if (poll(&pfd, 1, static_cast<int>(limit.count())) > 0)
                waitpid(pid, &status, 0);
        }

        if (status < 0)
            return -1;

        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void Palisor::Signal(int sig) { kill(pid, sig); }

    bool Palisor::WaitListening(std::chrono::milliseconds limit)
    {
        // Returns early if the program ends first. The final Running decides then, so an ended
        // program never counts as listening.
        return WaitUntil([&] { return IsListening(kPolicyPort) || !Running(); }, limit) && Running();
    }

    bool Palisor::WaitLogged(const std::string &text, std::chrono::milliseconds limit)
    {
        auto logged = [&] { return Stderr().find(text) != std::string::npos; };
        // The final check lets a program that wrote the text and then exited count as logged.
        return WaitUntil([&] { return logged() || !Running(); }, limit) && logged();
    }

    long Palisor::CpuTicks() const
    {
        // Fields 14 and 15 of /proc/PID/stat, counted after the command name in parentheses.
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        // The command name may hold spaces or ')', so the last ')' marks its end, and the fields
        // start two characters later.
        const size_t after_name = stat.rfind(')');

        if (after_name == std::string::npos)
            return -1;

        std::istringstream fields(stat.substr(after_name + 2));
        std::string skip;
        long utime = 0, stime = 0;

        // Skips fields 3 to 13. A vanished process gives an empty read, a failed stream and -1.
        for (int field = 3; field < 14; ++field)
            fields >> skip;

        fields >> utime >> stime;
        return fields ? utime + stime : -1;
    }

    int Palisor::OpenDescriptors(const std::string &kind) const
    {
        int n = 0;
        std::error_code ec;

        // Targets read like socket:[N], so `kind` is a prefix test and an empty kind counts every
        // descriptor. Errors go to ec, and a vanished process counts 0.
        for (auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
            if (std::filesystem::read_symlink(entry.path(), ec).string().rfind(kind, 0) == 0)
                ++n;

        return n;
    }
}//namespace e2e
