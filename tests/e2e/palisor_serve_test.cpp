// What clients of the real palisor receive: the policy file's exact bytes and a clean end of
// stream, whatever they send first, however many come at once, and whoever breaks off.
#include "e2e/PalisorHarness.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

using namespace e2e;

namespace
{
    struct Policy
    {
        const char *name;
        std::string bytes;
    };

    void PrintTo(const Policy &p, std::ostream *os) { *os << p.name; }

    // Zero bytes at the start, inside and at the end.
    std::string WithZeroBytes()
    {
        const char raw[] = "\0<cross-domain-policy>\0\0<allow-access-from domain=\"example.com\"/>\0";
        return std::string(raw, sizeof(raw) - 1);   // all but the literal's own terminator
    }

    using ServeTest = PalisorTest;

    class ExactBytesTest : public ServeTest, public ::testing::WithParamInterface<Policy> {};
}//namespace

// Every client gets the file as stored and then a clean end, with or without a request first.
TEST_P(ExactBytesTest, ClientReceivesTheFileAndACleanEnd)
{
    ASSERT_TRUE(Start(GetParam().bytes));

    for (const std::string &request : {std::string(), PolicyRequest()})
    {
        const Received r = Fetch(request);
        EXPECT_TRUE(SameBytes(r.bytes, GetParam().bytes)) << "request sent: " << !request.empty();
        EXPECT_EQ(r.end, kEndOfStream) << "request sent: " << !request.empty();
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, ExactBytesTest,
                         ::testing::Values(Policy{"Tiny", "x"},
                                           Policy{"Sample", SamplePolicy()},
                                           Policy{"ZeroBytesInside", WithZeroBytes()},
                                           Policy{"LargerThanSendBuffer", PseudoRandomBytes(8 << 20)}),
                         [](const ::testing::TestParamInfo<Policy> &info) { return std::string(info.param.name); });

// A web-player client sends its request and reads at once or a moment later: the request must
// not turn the end of the connection into a reset.
TEST_F(ServeTest, RequestThenLateReadGetsTheFileAndACleanEnd)
{
    const std::string policy = SamplePolicy();
    ASSERT_TRUE(Start(policy));

    for (std::chrono::milliseconds read_after : {0ms, 50ms, 100ms})
        for (int round = 0; round < 5; round++)
        {
            const Received r = Fetch(PolicyRequest(), read_after);
            EXPECT_TRUE(SameBytes(r.bytes, policy)) << "read after " << read_after.count() << " ms";
            EXPECT_EQ(r.end, kEndOfStream) << "read after " << read_after.count() << " ms";
        }
}

// Clients that break off a large transfer end only their own workers: the server goes on and
// serves the next client the whole file. One resets at once; the other first ends its sending
// side and closes with data unread, which makes the worker's next send fail with a broken pipe.
TEST_F(ServeTest, ClientBreakingOffEndsOnlyItsWorker)
{
    const std::string policy = PseudoRandomBytes(32 << 20);
    ASSERT_TRUE(Start(policy));
    Palisor &p = Program();
    const int idle_sockets = p.OpenSockets();

    for (bool reset : {true, false})
    {
        const int fd = ConnectToPolicyPort();
        ASSERT_GE(fd, 0) << ErrnoText(errno);

        char buf[65536];
        ASSERT_GT(read(fd, buf, sizeof(buf)), 0);

        if (reset)
        {
            const linger hard = {1, 0};
            ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard)), 0);
        }
        else
            ASSERT_EQ(shutdown(fd, SHUT_WR), 0);

        close(fd);

        EXPECT_TRUE(WaitUntil([&] { return p.OpenSockets() == idle_sockets || !p.Running(); }, 30s))
            << "reset: " << reset << "; sockets " << p.OpenSockets() << ", idle " << idle_sockets;
        ASSERT_TRUE(p.Running()) << "reset: " << reset << "\n" << p.Stderr();
    }

    const Received r = Fetch();
    EXPECT_TRUE(SameBytes(r.bytes, policy));
    EXPECT_EQ(r.end, kEndOfStream);
}

// Hundreds of clients at once, half of them sending the request first: all get the whole file.
//
// The burst overflows the listen queue of 128. The kernel then answers with SYN cookies, and a
// cookie connection whose last handshake packet meets a full queue is forgotten without a word:
// a client that sends nothing waits for ever, one that sends its request repairs it by
// retransmitting. That is the kernel's choice, not the server's, so this test turns cookies off
// in its private network namespace: the kernel then retransmits for every client alike.
TEST_F(ServeTest, HundredsOfClientsAtOnceAllGetTheWholeFile)
{
    ASSERT_TRUE(WriteFile("/proc/sys/net/ipv4/tcp_syncookies", "0"))
        << "cannot turn SYN cookies off in the test's network namespace";
    ASSERT_EQ(ReadFile("/proc/sys/net/ipv4/tcp_syncookies"), "0\n");

    const std::string policy = PseudoRandomBytes(64 << 10);
    ASSERT_TRUE(Start(policy));

    const int clients = 300;
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<Received>> results;

    for (int i = 0; i < clients; i++)
        results.push_back(std::async(std::launch::async, [start, i] {
            start.wait();
            return Fetch(i % 2 ? PolicyRequest() : std::string());
        }));

    go.set_value();

    for (int i = 0; i < clients; i++)
    {
        const Received r = results[i].get();
        EXPECT_TRUE(SameBytes(r.bytes, policy)) << "client " << i;
        EXPECT_EQ(r.end, kEndOfStream) << "client " << i;
    }

    EXPECT_TRUE(Program().Running());
}
