#include <qel/network/TCPServer.h>
#include <qel/platform/ConsoleApplication.h>

#include "StopSignal.h"
#include "support/EngineTestUtil.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

using qel::ConsoleApplication;
using qel::ConsoleSystemInitInfo;
using namespace std::chrono_literals;

namespace
{
    // Counts its passes and its deletion; reaches fosExitGame after `passes` passes.
    struct CountingFlow : qel::ConsoleFlowObject
    {
        int passes = 0;
        int exit_after;
        bool *deleted;

        CountingFlow(int exit_after_passes, bool *deleted_flag) : exit_after(exit_after_passes), deleted(deleted_flag) {}
        ~CountingFlow() override { if (deleted) *deleted = true; }

        void Update() override
        {
            if (++passes >= exit_after)
                flow_state = qel::fosExitGame;
        }
    };

    // Names the application and initialises it, as an application entry does before SetStart.
    bool Initialise(ConsoleApplication &app, ConsoleSystemInitInfo &sii)
    {
        enginetest::NameApplication(sii);
        return app.Init(&sii);
    }

    // An application named and initialised, with no start object yet.
    class InitialisedApplication : public testing::Test
    {
    protected:

        ConsoleSystemInitInfo sii;
        ConsoleApplication app{nullptr};

        void SetUp() override { ASSERT_TRUE(Initialise(app, sii)); }
    };
}//namespace

TEST(ConsoleApplication, InitRefusesWhatCannotRun)
{
    {
        ConsoleApplication app(nullptr);
        EXPECT_FALSE(app.Init(nullptr));
    }
    {
        ConsoleApplication app(nullptr);
        ConsoleSystemInitInfo sii;
        sii.info.ProjectName = "Only a name";
        EXPECT_FALSE(app.Init(&sii));
    }
    {
        ConsoleApplication app(nullptr);
        ConsoleSystemInitInfo sii;
        EXPECT_TRUE(Initialise(app, sii));
        EXPECT_FALSE(app.Init(&sii));
    }
}

TEST_F(InitialisedApplication, IgnoresSigpipe)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    close(fds[1]);

    // Without the engine's setting this write would end the test program.
    EXPECT_EQ(write(fds[0], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[0]);
}

TEST(ConsoleApplication, RunEndsAtExitGameWithFailure)
{
    struct Case { int exit_after; int passes; };
    const Case cases[] = {{1, 1}, {5, 5}};

    for (const Case &c : cases)
    {
        bool deleted = false;
        CountingFlow *flow = new CountingFlow(c.exit_after, &deleted);

        {
            ConsoleApplication app(nullptr);
            ConsoleSystemInitInfo sii;
            ASSERT_TRUE(Initialise(app, sii));
            app.SetStart(flow);

            EXPECT_NE(app.Run(), 0);
            EXPECT_EQ(flow->passes, c.passes);
            EXPECT_FALSE(deleted);
        }

        EXPECT_TRUE(deleted);   // the application owned it
    }
}

TEST_F(InitialisedApplication, RunEndsBeforeTheFirstPassAtExitGame)
{
    CountingFlow *flow = new CountingFlow(1, nullptr);
    flow->flow_state = qel::fosExitGame;
    app.SetStart(flow);

    EXPECT_NE(app.Run(), 0);
    EXPECT_EQ(flow->passes, 0);
}

TEST_F(InitialisedApplication, RunWithoutStartObjectFails)
{
    EXPECT_NE(app.Run(), 0);
}

TEST(ConsoleApplication, RunWithoutInitFails)
{
    CountingFlow *flow = new CountingFlow(1, nullptr);
    ConsoleApplication app(nullptr);
    app.SetStart(flow);
    EXPECT_NE(app.Run(), 0);
    EXPECT_EQ(flow->passes, 0);
}

TEST(ConsoleApplication, SetStartReplacesAndDeletesTheEarlierObject)
{
    bool first_deleted = false, second_deleted = false;

    {
        ConsoleApplication app(nullptr);
        app.SetStart(new CountingFlow(1, &first_deleted));
        app.SetStart(new CountingFlow(1, &second_deleted));
        EXPECT_TRUE(first_deleted);
        EXPECT_FALSE(second_deleted);
    }

    EXPECT_TRUE(second_deleted);
}

namespace
{
    // True when the main thread of process `pid` is blocked in system call `number` now.
    bool InSystemCall(pid_t pid, long number)
    {
        std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
        std::string current;
        return syscall_file >> current && current == std::to_string(number);
    }

    // Waits in a TCP accept that nobody answers, for an hour at a time: only the stop
    // signal's wake can end a pass early. Tells the parent when the first pass begins.
    struct AcceptingFlow : qel::ConsoleFlowObject
    {
        qel::network::TCPServer server;
        int ready_fd;

        explicit AcceptingFlow(int fd) : ready_fd(fd)
        {
            server.CreateServer("127.0.0.1", 0, 8);
            server.SetWaitTime(3600);
        }

        void Update() override
        {
            if (ready_fd >= 0)
            {
                ssize_t n = write(ready_fd, "r", 1);
                (void)n;
                close(ready_fd);
                ready_fd = -1;
            }

            sockaddr_in sa;
            const int sock = server.Accept(sa);

            if (sock < 0)
                flow_state = qel::fosExitGame;
            else if (sock > 0)
                close(sock);
        }
    };
}//namespace

TEST(ConsoleApplication, StopSignalEndsTheRunWithSuccess)
{
    for (int sig : {SIGTERM, SIGINT})
    {
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);

        enginetest::Child child([&] {
            close(ready[0]);

            ConsoleApplication app(nullptr);
            ConsoleSystemInitInfo sii;

            if (!Initialise(app, sii))
                return 100;

            app.SetStart(new AcceptingFlow(ready[1]));
            return app.Run();
        });

        close(ready[1]);

        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the run never began";
        close(ready[0]);

        // The stop must wake an accept already blocked: wait (with a deadline) until the
        // child's run loop, its main thread, is inside accept4.
        ASSERT_TRUE(WaitUntil([&] { return InSystemCall(child.pid, SYS_accept4); }, 60s))
            << "the run loop never blocked in accept4";

        kill(child.pid, sig);

        ASSERT_TRUE(child.Finish(30)) << "the signal did not end the run";
        EXPECT_TRUE(WIFEXITED(child.status)) << child.err;
        EXPECT_EQ(child.ExitCode(), 0) << child.err;
        EXPECT_NE(child.err.find(sig == SIGTERM ? "stopped by SIGTERM" : "stopped by SIGINT"), std::string::npos) << child.err;
    }
}

namespace
{
    // Raises a stop signal in its first pass and waits until the stop thread has taken it; then
    // opens a listener, which the stop must shut at once: a client that connects is refused.
    struct LateListenerFlow : qel::ConsoleFlowObject
    {
        void Update() override
        {
            kill(getpid(), SIGTERM);

            WaitUntil([] { return qel::engine::StopSignal() != 0; }, 10s);

            qel::network::TCPServer server;
            const bool listening = server.CreateServer("127.0.0.1", 0, 8);
            const int client = listening ? enginetest::ConnectLoopback(enginetest::BoundPort(server.GetSocket())) : -1;
            const bool refused = client < 0 && errno == ECONNREFUSED;

            if (client >= 0)
                close(client);

            if (!listening || !refused)
                flow_state = qel::fosExitGame;
        }
    };

    // Runs `body` in a child that has initialised an application, and returns the child.
    int InitialisedChild(const std::function<int(ConsoleApplication &)> &body)
    {
        ConsoleApplication app(nullptr);
        ConsoleSystemInitInfo sii;
        enginetest::NameApplication(sii);
        return app.Init(&sii) ? body(app) : 100;
    }
}//namespace

TEST(ConsoleApplication, AStopShutsAListenerMadeAfterIt)
{
    enginetest::Child child([] {
        return InitialisedChild([](ConsoleApplication &app) {
            app.SetStart(new LateListenerFlow);
            return app.Run();
        });
    });

    ASSERT_TRUE(child.Finish(30)) << "the accept after the stop was not woken: " << child.err;
    EXPECT_EQ(child.ExitCode(), 0) << child.err;
}

// Before Run has begun nothing serves yet, and start-up may be blocked anywhere (a slow file,
// say): a stop ends the process at once with 0, and a burst of them changes nothing.
TEST(ConsoleApplication, AStopDuringStartUpEndsTheProcessWithSuccess)
{
    for (int stops : {1, 20})
    {
        enginetest::Child child([stops] {
            return InitialisedChild([stops](ConsoleApplication &) {
                for (int i = 0; i < stops; ++i)
                    kill(getpid(), SIGTERM);

                for (;;)
                    poll(nullptr, 0, -1);     // start-up that never ends by itself

                return 101;
            });
        });

        ASSERT_TRUE(child.Finish(30)) << "the stop during start-up did not end the process";
        EXPECT_TRUE(WIFEXITED(child.status)) << child.err;
        EXPECT_EQ(child.ExitCode(), 0) << child.err;
        EXPECT_NE(child.err.find("[log] stopped by SIGTERM during start-up"), std::string::npos) << child.err;
    }
}

// A program blocks the stop signals from its first moment, so a stop can come before Init: it
// is taken in Init, before anything could listen, as a stop during start-up.
TEST(ConsoleApplication, AStopBeforeInitEndsTheProcessInInit)
{
    enginetest::Child child([] {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        kill(getpid(), SIGINT);

        return InitialisedChild([](ConsoleApplication &) { return 101; });
    });

    ASSERT_TRUE(child.Finish(30));
    EXPECT_TRUE(WIFEXITED(child.status)) << child.err;
    EXPECT_EQ(child.ExitCode(), 0) << child.err;
    EXPECT_NE(child.err.find("[log] stopped by SIGINT during start-up"), std::string::npos) << child.err;
}

TEST(ConsoleApplication, InitOpensClosedStandardDescriptorsOnDevNull)
{
    enginetest::Child child([] {
        struct stat null_st;
        if (stat("/dev/null", &null_st) != 0)
            return 10;

        // Standard error is the test's capture: keep a copy, and close 0, 1 and 2.
        const int saved_err = fcntl(2, F_DUPFD_CLOEXEC, 3);
        close(0);
        close(1);
        close(2);

        return InitialisedChild([&](ConsoleApplication &) {
            for (int fd = 0; fd <= 2; ++fd)
            {
                struct stat st;
                if (fstat(fd, &st) != 0 || st.st_rdev != null_st.st_rdev)
                    return 20 + fd;
            }

            dup2(saved_err, 2);
            return 0;
        });
    });

    ASSERT_TRUE(child.Finish(30));
    EXPECT_EQ(child.ExitCode(), 0) << child.err;
}

TEST(ConsoleApplication, InitRaisesTheSoftDescriptorLimitToTheHardOne)
{
    rlimit current;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &current), 0);
    const rlim_t hard = std::min<rlim_t>(current.rlim_max, 4096);

    if (hard <= 64)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";

    enginetest::Child child([hard] {
        rlimit lim;
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = 64;
        lim.rlim_max = hard;

        if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
            return 10;

        return InitialisedChild([&](ConsoleApplication &) {
            rlimit now;
            getrlimit(RLIMIT_NOFILE, &now);
            return now.rlim_cur == hard ? 0 : 11;
        });
    });

    ASSERT_TRUE(child.Finish(30));
    EXPECT_EQ(child.ExitCode(), 0) << child.err;
    EXPECT_NE(child.err.find("[log] Init: descriptor limit " + std::to_string(hard) + " (raised from 64)"), std::string::npos)
        << child.err;
}

// With so few descriptors that no client could ever be served, Init fails and says why
// instead of letting a server run that never serves: the same line whichever step would run
// out. A server needs 6 free at Init: the stop thread's 2, then the listener, the spare, the
// file it loads and one client. The free ones are counted, whatever the caller left open.
TEST(ConsoleApplication, InitFailsWithTooFewDescriptors)
{
    for (int free_at_init : {1, 5, 6})
    {
        enginetest::Child child([free_at_init] {
            // A whole first Init while descriptors remain: the sanitizer build has then met the
            // types of the Init below (see PALISOR_SANITIZER_DESCRIPTORS in the top-level
            // CMakeLists.txt).
            if (InitialisedChild([](ConsoleApplication &) { return 0; }) != 0)
                return 11;

            // The hard limit leaves exactly `free_at_init` descriptors free.
            int free_below = 0, limit = 0;
            while (free_below < free_at_init)
                if (fcntl(limit++, F_GETFD) < 0)
                    ++free_below;

            const rlimit lim = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                return 10;

            ConsoleApplication app(nullptr);
            ConsoleSystemInitInfo sii;
            enginetest::NameApplication(sii);
            return app.Init(&sii) ? 1 : 0;
        });

        const bool enough = free_at_init >= 6;
        const std::string refusal = "[error] ConsoleApplication::Init: fewer than 6 descriptors are free (" +
                                    std::to_string(free_at_init) + "): the server could never serve a client "
                                    "(raise the limit, e.g. ulimit -n)\n";
        ASSERT_TRUE(child.Finish(30));
        EXPECT_EQ(child.ExitCode(), enough ? 1 : 0) << free_at_init << " free: " << child.err;
        EXPECT_EQ(child.err.find(refusal) != std::string::npos, !enough) << free_at_init << " free: " << child.err;
        EXPECT_EQ(child.err.find("[error]") == std::string::npos, enough) << free_at_init << " free: " << child.err;
    }
}
