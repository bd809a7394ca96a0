// How the real palisor ends while clients are in flight: whatever ends it (a stop, a burst of
// stops, a kill), a client gets the whole file and a clean end of stream, or a reset, or
// nothing, or, when the one reset is lost, no end; never part of the file followed by a clean
// end, which it could not tell from the whole. A stop ends the process with 0 and refuses
// clients that come after it, also a stop during start-up or one sent before the program ran.
#include "e2e/PalisorHarness.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

using namespace e2e;

namespace
{
    // Larger than what the socket buffers of a client that does not read can hold, so that
    // every worker is still sending when the process ends.
    const size_t kLargePolicy = 8 << 20;
    const int kClients = 100;

    struct Ending
    {
        const char *name;
        int sig;
        int count;      // signals sent back to back
        int status;     // the exit status it must give
    };

    void PrintTo(const Ending &e, std::ostream *os) { *os << e.name; }

    class StopTest : public PalisorTest, public ::testing::WithParamInterface<Ending> {};

    // How long a client waits for its end once the process has ended. The kernel sends the reset
    // of a cut transfer once; a client that loses it (a receive queue pruned under memory
    // pressure, its challenge ACK rate-limited) sees no end until its own timeout, since nothing
    // is left to send it again. Nothing arrives after this wait that could change a verdict.
    constexpr std::chrono::seconds kEndWait(5);

    // What one client makes of the end: the whole file and a clean end, a reset after any
    // prefix, nothing at all, or a prefix and no end (a lost reset). Everything else, a cut
    // followed by a clean end above all, is a fault.
    bool Acceptable(const Received &r, const std::string &policy, std::string &why)
    {
        const bool prefix = policy.compare(0, r.bytes.size(), r.bytes) == 0 && r.bytes.size() <= policy.size();

        if (!prefix)
            why = "bytes that are not the policy's";
        else if (r.end == kEndOfStream && r.bytes.size() != policy.size() && !r.bytes.empty())
            why = "a clean end of stream after " + std::to_string(r.bytes.size()) + " of " + std::to_string(policy.size()) + " bytes";
        else if (r.end != kEndOfStream && r.end != kTimedOut && !EndsClosed(r.end))
            why = r.end;
        else
            return true;

        return false;
    }
}//namespace

// Clients connect and do not read, so every worker blocks in send with most of the file still
// to go; then the process is ended, and only then do the clients read what reached them.
TEST_P(StopTest, ClientsInFlightNeverSeeACutFileEndCleanly)
{
    const Ending &ending = GetParam();
    const std::string policy = PseudoRandomBytes(kLargePolicy);
    ASSERT_TRUE(Start(policy));
    Palisor &p = Program();

    std::vector<int> clients;

    for (int i = 0; i < kClients; ++i)
    {
        const int fd = ConnectToPolicyPort();
        ASSERT_GE(fd, 0) << ErrnoText(errno);
        clients.push_back(fd);
    }

    // Every client accepted and its worker holding its socket: the listener plus one each.
    ASSERT_TRUE(WaitUntil([&] { return p.OpenSockets() == kClients + 1; }, 60s))
        << p.OpenSockets() << " sockets\n" << p.Stderr();

    for (int i = 0; i < ending.count; ++i)
        p.Signal(ending.sig);

    EXPECT_EQ(p.Wait(60s), ending.status) << p.Stderr();

    // After the end, nothing listens: a new client is refused.
    EXPECT_LT(ConnectToPolicyPort(), 0);
    EXPECT_EQ(errno, ECONNREFUSED) << ErrnoText(errno);

    // Each client reads what reached it; one whose reset was lost waits until kEndWait after
    // the end, and at least a moment.
    const Clock::time_point settled = Clock::now() + kEndWait;
    int resets = 0, no_end = 0;
    std::ostringstream faults;

    for (size_t i = 0; i < clients.size(); ++i)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settled - Clock::now());
        const Received r = ReadToEnd(clients[i], std::max(left, std::chrono::milliseconds(100)));
        close(clients[i]);
        std::string why;

        if (!Acceptable(r, policy, why))
            faults << "\n  client " << i << ": " << why;
        else if (r.end == kTimedOut)
            ++no_end;
        else if (r.end != kEndOfStream)
            ++resets;
    }

    EXPECT_TRUE(faults.str().empty()) << faults.str();
    EXPECT_GT(resets, 0) << "no transfer was cut: the test shows nothing (" << no_end << " saw no end)";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, StopTest,
    ::testing::Values(Ending{"Sigterm", SIGTERM, 1, 0},
                      Ending{"Sigint", SIGINT, 1, 0},
                      Ending{"BurstOfTwentySigterms", SIGTERM, 20, 0},
                      Ending{"Sigkill", SIGKILL, 1, 128 + SIGKILL}),
    [](const ::testing::TestParamInfo<Ending> &info) { return std::string(info.param.name); });

// A stop while start-up hangs (here: a load that never ends) ends the process at once with 0,
// before it has opened any socket: nothing ever listened.
TEST_F(StopTest, AStopDuringStartUpEndsTheProcessWithSuccess)
{
    WritePolicy("<cross-domain-policy/>");

    Launch hanging;
    hanging.binary = PALISOR_HANGING_LOAD_BINARY;
    Palisor &p = Spawn(hanging);
    ASSERT_TRUE(p.Started());

    // Init has run (it logs the descriptor limit): the stop thread takes the stop from here.
    ASSERT_TRUE(p.WaitLogged("descriptor limit")) << p.Stderr();
    EXPECT_EQ(p.OpenSockets(), 0);

    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(60s), 0) << p.Stderr();
    EXPECT_NE(p.Stderr().find("[log] stopped by SIGTERM during start-up"), std::string::npos) << p.Stderr();
    EXPECT_EQ(p.Stderr().find("CreateServer"), std::string::npos) << p.Stderr();
}

// A stop sent before the program's first instruction, while the stop signals are blocked as
// they are from there on, waits for the program and ends it with 0 however far start-up got:
// nothing in the program lets it through to the default action, and nothing loses it.
TEST_F(StopTest, AStopPendingAtExecEndsTheProcessWithSuccess)
{
    WritePolicy("<cross-domain-policy/>");

    for (int sig : {SIGTERM, SIGINT})
    {
        Launch blocked;
        blocked.stop_signals_blocked = true;
        Palisor &p = Spawn(blocked);
        ASSERT_TRUE(p.Started());
        p.Signal(sig);

        EXPECT_EQ(p.Wait(60s), 0) << strsignal(sig) << "\n" << p.Stderr();
        EXPECT_NE(p.Stderr().find(std::string("stopped by SIG") + sigabbrev_np(sig)), std::string::npos)
            << strsignal(sig) << "\n" << p.Stderr();
    }
}
