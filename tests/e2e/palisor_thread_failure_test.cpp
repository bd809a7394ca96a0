// Against a build of palisor whose thread creation fails while a file "no-more-threads" exists
// in its folder: each client then finds its connection closed, the server goes on, the log says
// so at most once a second, and once threads can be made again the next client is served.
#include "e2e/PalisorHarness.h"

#include <cerrno>
#include <cmath>
#include <filesystem>

using namespace e2e;

namespace
{
    using ThreadFailureTest = PalisorTest;

    constexpr const char *kStartFailed = "Thread::Start: cannot create a thread";

    size_t CountOf(const std::string &text, const std::string &what)
    {
        size_t n = 0;

        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;

        return n;
    }
}//namespace

TEST_F(ThreadFailureTest, ClientIsClosedAndTheServerGoesOn)
{
    const std::string policy = SamplePolicy();
    Launch failing;
    failing.binary = PALISOR_FAILING_THREADS_BINARY;
    ASSERT_TRUE(Start(policy, failing));
    Palisor &p = Program();
    const int idle_sockets = p.OpenSockets();

    ASSERT_TRUE(WriteFile(dir + "/no-more-threads", ""));

    // Clients one after another for three seconds, each closed with nothing sent.
    const Clock::time_point from = Clock::now();
    int clients = 0;

    do
    {
        const Received r = Fetch(PolicyRequest());
        ASSERT_TRUE(r.bytes.empty() && EndsClosed(r.end))
            << "client " << clients << ": " << r.end << " after " << r.bytes.size() << " bytes";
        ++clients;
    } while (Clock::now() - from < 3s);

    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    std::filesystem::remove(dir + "/no-more-threads");

    ASSERT_TRUE(p.Running()) << p.Stderr();
    EXPECT_TRUE(WaitUntil([&] { return p.OpenSockets() == idle_sockets; }, 30s))
        << "sockets " << p.OpenSockets() << ", idle " << idle_sockets;

    const size_t lines = CountOf(p.Stderr(), kStartFailed);
    EXPECT_GE(lines, 1u) << p.Stderr();
    EXPECT_LE(lines, 1 + static_cast<size_t>(std::floor(seconds)))
        << clients << " clients in " << seconds << " s\n" << p.Stderr();

    const Received r = Fetch(PolicyRequest());
    EXPECT_TRUE(SameBytes(r.bytes, policy));
    EXPECT_EQ(r.end, kEndOfStream);
}
