// The program's log when standard error stalls (a log reader that stopped reading, a paused
// pager): a full pipe that nobody reads never holds up serving or stopping, and the lines that
// waited come out in order once somebody reads.
#include "e2e/PalisorHarness.h"

#include <signal.h>

using namespace e2e;

namespace
{
    using LogTest = PalisorTest;

    const std::string kPolicy = "<cross-domain-policy/>";

    Launch StalledStderr()
    {
        Launch stalled;
        stalled.stderr_stalled = true;
        return stalled;
    }
}//namespace

// The program starts and serves with its start-up lines stuck behind a full pipe; with no
// client in flight it ends on SIGTERM with 0, its exit waiting only a bounded time (about a
// second) for the lines it cannot write. The deadline here is generous: it only tells a
// bounded wait from a hang.
TEST_F(LogTest, AStalledStderrNeverHoldsUpServingOrStopping)
{
    ASSERT_TRUE(Start(kPolicy, StalledStderr()));
    Palisor &p = Program();

    for (int client = 0; client < 5; ++client)
    {
        const Received r = Fetch(PolicyRequest());
        EXPECT_TRUE(SameBytes(r.bytes, kPolicy)) << "client " << client;
        EXPECT_EQ(r.end, kEndOfStream) << "client " << client;
    }

    // No client in flight: the listener is the only socket left.
    ASSERT_TRUE(WaitUntil([&] { return p.OpenSockets() == 1; }, 30s)) << p.OpenSockets() << " sockets";

    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(20s), 0) << p.Stderr();
}

// Once standard error is read, the start-up lines that waited arrive in the order they were
// logged, and the lines after them follow.
TEST_F(LogTest, AStalledStderrGetsItsLinesInOrderOnceRead)
{
    ASSERT_TRUE(Start(kPolicy, StalledStderr()));
    Palisor &p = Program();

    const Received r = Fetch(PolicyRequest());
    EXPECT_TRUE(SameBytes(r.bytes, kPolicy));

    const std::string loaded = LoaderLine("log", "loaded " + std::to_string(kPolicy.size()) + " bytes");
    std::string log;
    ASSERT_TRUE(WaitUntil([&] { return (log = p.Stderr()).find("[log] CreateServer: ") != std::string::npos; }, 30s)) << log;

    const size_t init = log.find("[log] Init: ");
    const size_t load = log.find(loaded);
    EXPECT_EQ(init, 0u) << log;
    EXPECT_NE(load, std::string::npos) << log;
    EXPECT_LT(load, log.find("[log] CreateServer: ")) << log;

    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(30s), 0) << p.Stderr();
    EXPECT_NE(p.Stderr().find("[log] ConsoleApplication::Run: stopped by SIGTERM\n"), std::string::npos) << p.Stderr();
}
