// Floods of clients against the real palisor: many at once, more than it has descriptors for,
// and many that break off mid-transfer. Each client gets the exact file, or a closed connection
// where the server is out of descriptors; the server survives and serves the next one whole.
#include "e2e/PalisorHarness.h"

using namespace e2e;

namespace
{
    std::string SamplePolicy() { return ReadFile(std::string(PALISOR_SAMPLE_DIR) + "/crossdomain.xml"); }

    class FloodTest : public PalisorTest
    {
    protected:

        // Waits until the program holds only its idle sockets again: every worker has ended.
        void ExpectWorkersEnd(Palisor &p, int idle_sockets)
        {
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

// 5,000 clients, 200 of them in flight at any time, on the sample policy.
TEST_F(FloodTest, FiveThousandClientsAllGetTheExactBytes)
{
    const std::string policy = SamplePolicy();
    std::unique_ptr<Palisor> p;
    ASSERT_NO_FATAL_FAILURE(Start(policy, p));
    const int idle_sockets = p->OpenSockets();

    EXPECT_TRUE(EachGotThePolicy(Flood(policy, std::vector<ClientPlan>(5000), 200, 120s), policy.size()));
    ASSERT_NO_FATAL_FAILURE(ExpectWorkersEnd(*p, idle_sockets));
}

// 64 descriptors and 500 clients at once: the clients the server has no room for are shed with
// a closed connection, the others get the whole file, and afterwards all is as before. The
// policy is large enough that workers hold their sockets a while, so the descriptors run out.
TEST_F(FloodTest, OutOfDescriptorsClientsGetTheFileOrAClosedConnection)
{
    const std::string policy = PseudoRandomBytes(256 << 10);
    std::unique_ptr<Palisor> p;
    Launch low;
    low.max_descriptors = 64;
    ASSERT_NO_FATAL_FAILURE(Start(policy, p, low));
    const int idle_sockets = p->OpenSockets();

    EXPECT_TRUE(EachGotThePolicy(Flood(policy, std::vector<ClientPlan>(500), 500, 60s), policy.size(), true));
    EXPECT_NE(p->Stderr().find("Accept: out of resources, shedding a client"), std::string::npos)
        << "the flood never exhausted the descriptors\n" << p->Stderr();

    ASSERT_NO_FATAL_FAILURE(ExpectWorkersEnd(*p, idle_sockets));
    ExpectServed(policy);
}

// 200 clients break off an 8 MiB policy at points all over the file, half with a reset and half
// with a plain close: only their own workers end.
TEST_F(FloodTest, ClientsBreakingOffMidTransferLeaveTheServerServing)
{
    const std::string policy = PseudoRandomBytes(8 << 20);
    std::unique_ptr<Palisor> p;
    ASSERT_NO_FATAL_FAILURE(Start(policy, p));
    const int idle_sockets = p->OpenSockets();

    std::vector<ClientPlan> plans(200);

    for (size_t i = 0; i < plans.size(); i++)
    {
        plans[i].break_off_after = 1 + i * (policy.size() - 1) / plans.size();
        plans[i].reset = i % 2 == 0;
    }

    EXPECT_TRUE(EachGotThePolicy(Flood(policy, plans, 200, 120s), policy.size()));
    ASSERT_NO_FATAL_FAILURE(ExpectWorkersEnd(*p, idle_sockets));
    ExpectServed(policy);
}
