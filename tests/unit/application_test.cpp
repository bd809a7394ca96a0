#include <qel/network/TCPServer.h>
#include <qel/platform/ConsoleApplication.h>

#include "support/EngineTestUtil.h"

#include <gtest/gtest.h>

#include <signal.h>

using qel::ConsoleApplication;
using qel::ConsoleSystemInitInfo;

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

        kill(child.pid, sig);

        ASSERT_TRUE(child.Finish(30)) << "the signal did not end the run";
        EXPECT_TRUE(WIFEXITED(child.status)) << child.err;
        EXPECT_EQ(child.ExitCode(), 0) << child.err;
        EXPECT_NE(child.err.find(sig == SIGTERM ? "stopped by SIGTERM" : "stopped by SIGINT"), std::string::npos) << child.err;
    }
}
