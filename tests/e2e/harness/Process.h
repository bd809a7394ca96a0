// The program under test as a child process: Launch says how it starts (which build, its
// arguments, its descriptor limit, standard input closed), and Palisor runs it with standard
// error going to a file. A test stops or kills it with Signal, waits for its end with Wait,
// watches it with Running, WaitListening, WaitLogged and OpenDescriptors, and reads its log
// with Stderr.
// A new start condition (a descriptor closed, standard error a full pipe) is a field of Launch
// that Palisor's Exec applies in the child.
//
// A test normally starts the program through the fixture (Fixture.h), which owns it.
#pragma once

#include "e2e/harness/Common.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e
{
    // How the program is started.
    struct Launch
    {
        std::string binary = PALISOR_BINARY;    // or a test build of it
        std::vector<std::string> args;          // after argument 0, which is `binary`
        rlim_t max_descriptors = 0;             // RLIMIT_NOFILE of the program; 0 leaves it
        rlim_t soft_descriptors = 0;            // its soft limit alone, below the hard one; 0 leaves it
        rlim_t free_descriptors = 0;            // RLIMIT_NOFILE (soft and hard) such that exactly this
                                                // many descriptors below it are free at exec, whatever
                                                // the test process left open; 0 leaves it
        bool output_closed = false;             // descriptors 1 and 2 closed: no log file
        bool stdin_closed = false;              // descriptor 0 closed instead of /dev/null
        bool stop_signals_blocked = false;      // SIGINT and SIGTERM blocked from before exec on, so
                                                // that a stop sent at once is pending when it starts
        bool stderr_stalled = false;            // standard error a pipe, full from the start, that
                                                // only Stderr() reads, and only when called
        int stderr_fd = -1;                     // a descriptor of the test's to be standard error
                                                // instead of the log file (Stderr() is then empty)
    };

    // The real program, started in `dir` with standard error going to a file in `log_dir`.
    //
    // When the object goes, a program still running is stopped with SIGTERM: the test fails
    // unless it then exits with 0, and whenever its standard error holds a sanitizer report.
    class Palisor
    {
        pid_t pid = -1;
        int pidfd = -1;
        int status = -1;
        std::string log_path;
        int stalled_read = -1;                  // the read end of a stalled standard error
        size_t stalled_filler = 0;              // the bytes that filled it before the start
        mutable std::string stalled_log;        // what Stderr() has read from it so far

    public:

        Palisor(const std::string &dir, const std::string &log_dir, const Launch &launch = {});
        ~Palisor();

        Palisor(const Palisor &) = delete;
        Palisor &operator=(const Palisor &) = delete;

        pid_t Pid() const { return pid; }

        // The child exists and can be waited for.
        bool Started() const { return pid > 0 && pidfd >= 0; }

        // Still running: not yet reaped and not exited.
        bool Running();

        // Waits up to `limit` for the program to end; its exit status, 128 + the signal that
        // ended it, or -1 when it is still running.
        int Wait(std::chrono::milliseconds limit);

        void Signal(int sig);

        // Waits until port 843 listens; false if the program ended first or the time ran out.
        bool WaitListening(std::chrono::milliseconds limit = 120s);

        // Waits until standard error holds `text`; false if the program ended without writing
        // it or the time ran out.
        bool WaitLogged(const std::string &text, std::chrono::milliseconds limit = 120s);

        // The descriptors the program holds open now whose target starts with `kind`.
        int OpenDescriptors(const std::string &kind = "") const;

        // The processor time the program has used so far, in clock ticks.
        long CpuTicks() const;

        // The sockets the program holds open now: the listener, and one per worker.
        int OpenSockets() const { return OpenDescriptors("socket:"); }

        // Everything the program has written to standard error so far. A stalled standard
        // error is read here: what the pipe holds now, less the bytes that filled it.
        std::string Stderr() const;
    };
}//namespace e2e
