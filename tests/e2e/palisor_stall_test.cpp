// Clients that hold a worker up, against a build of palisor with shorter timeouts: its sends
// time out after PALISOR_TEST_SEND_TIMEOUT seconds, and after the file a worker waits at most
// PALISOR_TEST_LINGER_MSEC milliseconds for the client's end. A client that stops reading does
// not hold up the others, its worker ends soon after its connection stops moving, and it never
// takes the part it got for the whole file; a client that never closes is let go at the bound.
#include "e2e/PalisorHarness.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

using namespace e2e;

namespace
{
    using StallTest = PalisorTest;

    constexpr std::chrono::seconds kSendTimeout(PALISOR_TEST_SEND_TIMEOUT);
    constexpr std::chrono::milliseconds kLinger(PALISOR_TEST_LINGER_MSEC);

    Launch ShortTimeouts()
    {
        Launch short_timeouts;
        short_timeouts.binary = PALISOR_SHORT_TIMEOUTS_BINARY;
        return short_timeouts;
    }

    // A client with the smallest receive buffer, so that the server's sends stall soon, that
    // sends the request or not and then reads nothing. -1 on failure.
    int ConnectNonReader(bool request)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int smallest = 1;
        const sockaddr_in sa = Ipv4Address(INADDR_LOOPBACK, kPolicyPort);

        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof(smallest)) != 0 ||
            connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0 ||
            (request && !SendText(fd, PolicyRequest())))
        {
            if (fd >= 0)
                close(fd);
            return -1;
        }

        return fd;
    }

    int LocalPort(int fd)
    {
        sockaddr_in sa = {};
        socklen_t len = sizeof(sa);
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
        return ntohs(sa.sin_port);
    }

    // The server's end of the connection to the client on `client_port`, while the server still
    // holds it open (established).
    bool ServerEnd(int client_port, TcpSocket &found)
    {
        for (const TcpSocket &s : TcpSockets())
            if (s.local_port == kPolicyPort && s.remote_port == client_port && s.state == kTcpEstablished)
            {
                found = s;
                return true;
            }

        return false;
    }
}//namespace

// Others are served while a client that stops reading holds its worker in a send, and the
// worker then ends by itself. The send timeout is long enough that no healthy client of a busy
// harness, which may not read for a while, is ever taken for a stalled one.
TEST_F(StallTest, ClientThatStopsReadingIsLetGoByTheSendTimeout)
{
    const std::string policy = PseudoRandomBytes(8 << 20);
    ASSERT_TRUE(Start(policy, ShortTimeouts()));

    for (bool request : {false, true})
    {
        const int stalled = ConnectNonReader(request);
        ASSERT_GE(stalled, 0) << ErrnoText(errno);
        const int port = LocalPort(stalled);
        TcpSocket end;
        ASSERT_TRUE(WaitUntil([&] { return ServerEnd(port, end); }, 30s)) << "never accepted";

        // Ten clients get the first MiB each, the exact bytes, while the stalled worker still
        // holds its client: it lives at least one send timeout after its connection stops.
        std::vector<ClientPlan> others(10);

        for (ClientPlan &c : others)
            c.break_off_after = 1 << 20;

        EXPECT_TRUE(EachGotThePolicy(Flood(policy, others, others.size(), 60s), policy.size()))
            << "request: " << request;
        EXPECT_TRUE(ServerEnd(port, end)) << "request: " << request << "; the stalled worker ended before the others were served";

        // The kernel may still take a little more into its buffers after the client stops. The
        // send under way then returns what it took at its timeout, and the next one, which can
        // take nothing, fails at its own: the worker ends about two timeouts after the
        // connection last moved, and nothing but a timeout ends it.
        ASSERT_TRUE(WaitUntil([&] { return !ServerEnd(port, end); }, 2 * kSendTimeout + 60s))
            << "request: " << request << "; the stalled worker never ended";
        ASSERT_TRUE(Program().Running()) << Program().Stderr();

        // Reading at last, the client gets the start of the file and then an error, not a clean end.
        const Received r = ReadToEnd(stalled, 30s);
        close(stalled);
        EXPECT_LT(r.bytes.size(), policy.size()) << "request: " << request;
        EXPECT_EQ(policy.compare(0, r.bytes.size(), r.bytes), 0) << "request: " << request << "; other bytes";
        EXPECT_NE(r.end, kEndOfStream) << "request: " << request << "; a part of the file ended cleanly, like the whole: "
                                       << r.bytes.size() << " bytes";
    }
}

// After the file, the worker waits for the client's end; one that never closes is let go at the
// bound all the same. The worker cannot end sooner than the bound after the client connected,
// however late the test looks.
TEST_F(StallTest, ClientThatNeverClosesIsLetGo)
{
    const std::string policy = SamplePolicy();
    ASSERT_TRUE(Start(policy, ShortTimeouts()));
    Palisor &p = Program();
    const int idle_sockets = p.OpenSockets();

    const Clock::time_point connected = Clock::now();
    const int fd = ConnectToPolicyPort();
    ASSERT_GE(fd, 0) << ErrnoText(errno);
    ASSERT_TRUE(SendText(fd, PolicyRequest())) << ErrnoText(errno);

    const Received r = ReadToEnd(fd);
    EXPECT_TRUE(SameBytes(r.bytes, policy));
    EXPECT_EQ(r.end, kEndOfStream);

    EXPECT_TRUE(WaitUntil([&] { return p.OpenSockets() == idle_sockets; }, kLinger + 60s))
        << "sockets " << p.OpenSockets() << ", idle " << idle_sockets;
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connected);
    EXPECT_GE(held, kLinger) << "the worker did not wait for the client's end";

    close(fd);
}
