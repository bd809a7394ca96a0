// Floods of clients against the real palisor: many at once, more than it has descriptors for,
// and many that break off mid-transfer. Each client gets the exact file, or a closed connection
// where the server is out of descriptors; the server survives and serves the next one whole.
#include "e2e/PalisorHarness.h"

#include <qel/network/Socket.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

using namespace e2e;

namespace
{
    // At most as many clients in flight as the program's listen count, so that its accept queue
    // never overflows: a handshake that meets a full queue is the kernel's to drop, and on a slow
    // enough run (a sanitizer build on a busy machine) the kernel forgets it and resets the client
    // before the server ever sees it, which no server could prevent.
    const size_t kInFlight = QEL_SERVER_LISTEN_COUNT;

    class FloodTest : public PalisorTest
    {
    protected:

        // Waits until the program holds only its idle sockets again: every worker has ended.
        void ExpectWorkersEnd(int idle_sockets)
        {
            Palisor &p = Program();
            EXPECT_TRUE(WaitUntil([&] { return p.OpenSockets() <= idle_sockets || !p.Running(); }, 60s))
                << "sockets " << p.OpenSockets() << ", idle " << idle_sockets;
            ASSERT_TRUE(p.Running()) << p.Stderr();
        }

        // One more client, after the flood, gets the whole file.
        void ExpectServed(const std::string &policy)
        {
            const Received r = Fetch(PolicyRequest());
            EXPECT_TRUE(SameBytes(r.bytes, policy));
            EXPECT_EQ(r.end, kEndOfStream);
        }
    };
}//namespace

// 5,000 clients, the listen count of them in flight at any time, on the sample policy.
TEST_F(FloodTest, FiveThousandClientsAllGetTheExactBytes)
{
    const std::string policy = SamplePolicy();
    ASSERT_TRUE(Start(policy));
    const int idle_sockets = Program().OpenSockets();

    EXPECT_TRUE(EachGotThePolicy(Flood(policy, std::vector<ClientPlan>(5000), kInFlight, 120s), policy.size()))
        << Program().Stderr();
    ASSERT_NO_FATAL_FAILURE(ExpectWorkersEnd(idle_sockets));
}

// 64 descriptors and 500 clients at once: the clients the server has no room for are shed with
// a closed connection, the others get the whole file, and afterwards all is as before. Holders,
// clients that keep their connections open and so their workers' descriptors, take all the room
// the program has left, so that the flood starts with none; they let go once it sheds a client.
// Their workers wait for their end however long the holders take to get there (a build with a
// long linger), so that the room stays taken on a busy machine too.
TEST_F(FloodTest, OutOfDescriptorsClientsGetTheFileOrAClosedConnection)
{
    const int limit = 64;
    const std::string policy = SamplePolicy();
    Launch low;
    low.binary = PALISOR_LONG_LINGER_BINARY;
    low.max_descriptors = limit;
    ASSERT_TRUE(Start(policy, low));
    Palisor &p = Program();
    const int idle_sockets = p.OpenSockets();

    std::vector<int> holders;

    for (int room = limit - p.OpenDescriptors(); room > 0; room--)
    {
        holders.push_back(ConnectToPolicyPort());
        ASSERT_GE(holders.back(), 0) << ErrnoText(errno);
        ASSERT_TRUE(SendText(holders.back(), PolicyRequest())) << ErrnoText(errno);
    }

    ASSERT_TRUE(WaitUntil([&] { return p.OpenDescriptors() == limit; }, 30s))
        << "descriptors " << p.OpenDescriptors() << " of " << limit << "\n" << p.Stderr();

    const char *const shed = "Accept: out of resources, shedding a client";
    std::atomic<bool> flood_over{false};
    std::vector<Received> held(holders.size());

    std::thread release([&] {
        WaitUntil([&] { return flood_over || p.Stderr().find(shed) != std::string::npos; }, 60s);

        for (size_t i = 0; i < holders.size(); i++)
        {
            held[i] = ReadToEnd(holders[i]);
            close(holders[i]);
        }
    });

    const std::vector<FloodOutcome> flood = Flood(policy, std::vector<ClientPlan>(500), 500, 60s);
    flood_over = true;
    release.join();

    EXPECT_TRUE(EachGotThePolicy(flood, policy.size(), true));
    EXPECT_NE(p.Stderr().find(shed), std::string::npos) << "the flood never ran out of descriptors\n" << p.Stderr();

    for (const Received &r : held)
    {
        EXPECT_TRUE(SameBytes(r.bytes, policy)) << "a holder";
        EXPECT_EQ(r.end, kEndOfStream) << "a holder";
    }

    ASSERT_NO_FATAL_FAILURE(ExpectWorkersEnd(idle_sockets));
    ExpectServed(policy);
}

// 200 clients, the listen count of them in flight at a time, break off an 8 MiB policy at points
// all over the file, half with a reset and half with a plain close: only their own workers end.
TEST_F(FloodTest, ClientsBreakingOffMidTransferLeaveTheServerServing)
{
    const std::string policy = PseudoRandomBytes(8 << 20);
    ASSERT_TRUE(Start(policy));
    const int idle_sockets = Program().OpenSockets();

    std::vector<ClientPlan> plans(200);

    for (size_t i = 0; i < plans.size(); i++)
    {
        plans[i].break_off_after = 1 + i * (policy.size() - 1) / plans.size();
        plans[i].reset = i % 2 == 0;
    }

    EXPECT_TRUE(EachGotThePolicy(Flood(policy, plans, kInFlight, 120s), policy.size()));
    ASSERT_NO_FATAL_FAILURE(ExpectWorkersEnd(idle_sockets));
    ExpectServed(policy);
}
