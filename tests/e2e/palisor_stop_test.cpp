// How the real palisor ends while clients are in flight: whatever ends it (a stop, a burst of
// stops, a kill), a client gets the whole file and a clean end of stream, or a reset, or
// nothing; never part of the file followed by a clean end, which it could not tell from the
// whole. A stop ends the process with 0 and refuses clients that come after it.
#include "e2e/PalisorHarness.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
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

    // What one client makes of the end: the whole file and a clean end, a reset after any
    // prefix, or nothing. Everything else, a cut followed by a clean end above all, is a fault.
    bool Acceptable(const Received &r, const std::string &policy, std::string &why)
    {
        const bool prefix = policy.compare(0, r.bytes.size(), r.bytes) == 0 && r.bytes.size() <= policy.size();

        if (!prefix)
            why = "bytes that are not the policy's";
        else if (r.end == kEndOfStream && r.bytes.size() != policy.size() && !r.bytes.empty())
            why = "a clean end of stream after " + std::to_string(r.bytes.size()) + " of " + std::to_string(policy.size()) + " bytes";
        else if (r.end != kEndOfStream && !EndsClosed(r.end))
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

    int resets = 0;
    std::ostringstream faults;

    for (size_t i = 0; i < clients.size(); ++i)
    {
        const Received r = ReadToEnd(clients[i]);
        close(clients[i]);
        std::string why;

        if (!Acceptable(r, policy, why))
            faults << "\n  client " << i << ": " << why;
        else if (r.end != kEndOfStream)
            ++resets;
    }

    EXPECT_TRUE(faults.str().empty()) << faults.str();
    EXPECT_GT(resets, 0) << "no transfer was cut: the test shows nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, StopTest,
    ::testing::Values(Ending{"Sigterm", SIGTERM, 1, 0},
                      Ending{"Sigint", SIGINT, 1, 0},
                      Ending{"BurstOfTwentySigterms", SIGTERM, 20, 0},
                      Ending{"Sigkill", SIGKILL, 1, 128 + SIGKILL}),
    [](const ::testing::TestParamInfo<Ending> &info) { return std::string(info.param.name); });

// The listener the program opens: every IPv4 address, port 843, a backlog of 128 (the kernel's
// table of listeners shows the backlog as the send queue).
TEST_F(PalisorTest, ListensOnEveryIpv4AddressWithABacklogOf128)
{
    ASSERT_TRUE(Start("<cross-domain-policy/>"));

    FILE *ss = popen("ss -Hltn 2>&1", "r");
    ASSERT_NE(ss, nullptr) << ErrnoText(errno);

    std::string table;
    char line[512];
    while (fgets(line, sizeof(line), ss))
        table += line;
    pclose(ss);

    std::istringstream rows(table);
    std::string state, recv_q, send_q, local;
    bool found = false;

    while (rows >> state >> recv_q >> send_q >> local)
    {
        rows.ignore(512, '\n');

        if (local.size() >= 4 && local.compare(local.size() - 4, 4, ":843") == 0)
        {
            found = true;
            EXPECT_EQ(local, "0.0.0.0:843") << table;
            EXPECT_EQ(send_q, "128") << table;
        }
    }

    EXPECT_TRUE(found) << table;
}

// A stop while start-up hangs (here: a load that never ends) ends the process at once with 0.
TEST_F(PalisorTest, AStopDuringStartUpEndsTheProcessWithSuccess)
{
    WritePolicy("<cross-domain-policy/>");

    Launch hanging;
    hanging.binary = PALISOR_HANGING_LOAD_BINARY;
    Palisor &p = Spawn(hanging);
    ASSERT_TRUE(p.Started());

    // Init has run (it logs the descriptor limit): the stop signals are the engine's from here.
    ASSERT_TRUE(WaitUntil([&] { return p.Stderr().find("descriptor limit") != std::string::npos; }, 60s)) << p.Stderr();

    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(60s), 0) << p.Stderr();
    EXPECT_NE(p.Stderr().find("[log] stopped by SIGTERM during start-up"), std::string::npos) << p.Stderr();
}
