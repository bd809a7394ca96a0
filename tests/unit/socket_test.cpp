#include <qel/network/Socket.h>
#include <qel/network/TCPServer.h>

#include "support/EngineTestUtil.h"
#include "support/StderrCapture.h"
#include "support/VtableSlot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <type_traits>
#include <vector>

using qel::network::TCPServer;
using enginetest::BoundPort;
using enginetest::ConnectLoopback;

namespace
{
    // A loopback listener on a port that the system picks.
    struct Listening : testing::Test
    {
        TCPServer server;
        int port = -1;

        void SetUp() override
        {
            ASSERT_TRUE(server.CreateServer("127.0.0.1", 0, 16));
            port = BoundPort(server.GetSocket());
            ASSERT_GT(port, 0);
        }
    };
}//namespace

TEST(CreateServer, RefusesAPortThatIsListenedOnAndSaysWhy)
{
    // Another socket, made the plain way, listens on a port the system picked.
    const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    ASSERT_EQ(listen(other, 4), 0);
    const unsigned port = static_cast<unsigned>(BoundPort(other));

    TCPServer server;
    StderrCapture capture;
    const bool created = server.CreateServer("127.0.0.1", port, 16);
    const std::string log = capture.Take();

    EXPECT_FALSE(created);
    EXPECT_FALSE(server.IsListening());
    const std::string expected = "[problem] CreateServer(127.0.0.1:" + std::to_string(port) + "): bind failed: Address already in use";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(log.find("[hint]"), std::string::npos) << log;
    close(other);
}

namespace
{
    const char *const kBindRightHint =
        "[hint] ports below 1024 need root or CAP_NET_BIND_SERVICE: run it as root, "
        "or give the right with setcap to the binary or as an ambient capability to a service\n";

    // Takes CAP_NET_BIND_SERVICE out of the calling process's effective set (a normal user
    // has none to lose); false when the set cannot be changed.
    bool DropBindRight()
    {
        __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};

        if (syscall(SYS_capget, &head, data) != 0)
            return false;

        data[CAP_NET_BIND_SERVICE / 32].effective &= ~(1u << (CAP_NET_BIND_SERVICE % 32));
        return syscall(SYS_capset, &head, data) == 0;
    }

    // The lowest port that a process without CAP_NET_BIND_SERVICE may bind, -1 when unknown.
    int UnprivilegedPortStart()
    {
        std::ifstream file("/proc/sys/net/ipv4/ip_unprivileged_port_start");
        int port = -1;
        return file >> port ? port : -1;
    }
}//namespace

// A bind refused for want of the right to a low port says what to do about it, right after
// the failure; one refused for another reason does not (above).
TEST(CreateServer, ABindWithoutTheRightToALowPortHintsAtTheRight)
{
    if (UnprivilegedPortStart() != 1024)
        GTEST_SKIP() << "ports below 1024 are not kept for the privileged here";

    enginetest::Child child([] {
        if (!DropBindRight())
            return 10;

        TCPServer server;
        return server.CreateServer("127.0.0.1", 843, 16) ? 11 : 0;
    });

    ASSERT_TRUE(child.Finish(30));
    ASSERT_NE(child.ExitCode(), 10) << "cannot drop CAP_NET_BIND_SERVICE";
    EXPECT_EQ(child.ExitCode(), 0) << "listening on port 843 without the right: " << child.err;

    const std::string failure = "[problem] CreateServer(127.0.0.1:843): bind failed: Permission denied\n";
    EXPECT_EQ(child.err, failure + kBindRightHint);
}

TEST(CreateServer, RefusesBadArguments)
{
    struct Case { const char *ip; unsigned port; };
    const Case cases[] = {{nullptr, 0}, {"", 0}, {"localhost", 0}, {"::1", 0}, {"127.0.0.1", 65536}};

    for (const Case &c : cases)
    {
        TCPServer server;
        StderrCapture capture;
        EXPECT_FALSE(server.CreateServer(c.ip, c.port, 16)) << (c.ip ? c.ip : "null") << " " << c.port;
        EXPECT_NE(capture.Take().find("[problem] CreateServer("), std::string::npos);
    }
}

TEST_F(Listening, ListensOnceAndIsCloseOnExec)
{
    EXPECT_TRUE(server.IsListening());
    EXPECT_TRUE(fcntl(server.GetSocket(), F_GETFD) & FD_CLOEXEC);

    StderrCapture quiet;
    EXPECT_FALSE(server.CreateServer("127.0.0.1", 0, 16));
}

// A restart binds at once although the last connection's port is still in TIME_WAIT.
TEST_F(Listening, RestartBindsDespiteTimeWait)
{
    const int client = ConnectLoopback(port);
    ASSERT_GE(client, 0);

    sockaddr_in sa;
    const int sock = server.Accept(sa);
    ASSERT_GT(sock, 0);

    close(sock);                                        // the server closes first ...
    ASSERT_TRUE(enginetest::Readable(client, 30));      // ... the client sees the end ...
    close(client);                                      // ... and the server side waits in TIME_WAIT

    server.CloseServer();
    EXPECT_FALSE(server.IsListening());
    EXPECT_TRUE(server.CreateServer("127.0.0.1", static_cast<unsigned>(port), 16));
}

namespace
{
    // The listener's receive timeout, which bounds its accept, in seconds.
    double ReceiveTimeout(int fd)
    {
        timeval tv = {};
        socklen_t len = sizeof(tv);
        getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
        return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
    }

    double SecondsSince(std::chrono::steady_clock::time_point from)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    }
}//namespace

// The wait becomes the listener's receive timeout, set again when it changes; 0 makes the
// listener non-blocking, since a timeout of 0 would mean "wait for ever".
TEST_F(Listening, WaitTimeBoundsTheAcceptAndZeroNeverWaits)
{
    EXPECT_EQ(ReceiveTimeout(server.GetSocket()), QEL_SERVER_OVERLOAD_WAIT_TIME);
    EXPECT_FALSE(server.SetWaitTime(-1));

    for (double wait : {0.0, 0.05, 0.25})
    {
        ASSERT_TRUE(server.SetWaitTime(wait));
        EXPECT_EQ((fcntl(server.GetSocket(), F_GETFL) & O_NONBLOCK) != 0, wait == 0) << wait;

        if (wait > 0)
        {
            EXPECT_NEAR(ReceiveTimeout(server.GetSocket()), wait, 0.01);     // kept in clock ticks
        }

        const auto from = std::chrono::steady_clock::now();
        sockaddr_in sa;
        EXPECT_EQ(server.Accept(sa), 0) << wait;
        EXPECT_LT(SecondsSince(from), 5) << "an Accept with a wait of " << wait << " s hung";
    }

    // A wait set before the listener exists is applied when it is created.
    TCPServer later;
    ASSERT_TRUE(later.SetWaitTime(0.25));
    ASSERT_TRUE(later.CreateServer("127.0.0.1", 0, 16));
    EXPECT_NEAR(ReceiveTimeout(later.GetSocket()), 0.25, 0.01);
}

// CreateServer through a plain ServerSocket still runs the derived server's step before listen:
// the accept server's listener gets its wait as the receive timeout, and a step that fails
// fails CreateServer with the call it names, leaving nothing listening.
TEST(CreateServer, RunsTheDerivedServersStepBeforeListenWhateverTheCallersType)
{
    TCPServer server;
    qel::network::ServerSocket &base = server;
    ASSERT_TRUE(base.CreateServer("127.0.0.1", 0, 16));
    EXPECT_EQ(ReceiveTimeout(server.GetSocket()), QEL_SERVER_OVERLOAD_WAIT_TIME);

    struct Refusing : TCPServer
    {
        const char *PrepareListener(int) override
        {
            errno = EPERM;
            return "prepare";
        }
    };

    Refusing refusing;
    qel::network::ServerSocket &refusing_base = refusing;
    StderrCapture capture;
    EXPECT_FALSE(refusing_base.CreateServer("127.0.0.1", 0, 16));
    EXPECT_NE(capture.Take().find("[problem] CreateServer(127.0.0.1:0): prepare failed: Operation not permitted"), std::string::npos);
    EXPECT_FALSE(refusing.IsListening());
}

// An accepted socket inherits the listener's options: the send timeout, the receive timeout
// (which the worker never meets: it reads with poll and MSG_DONTWAIT) and a linger of 0.
TEST_F(Listening, AcceptReturnsABlockingSocketWithTheListenersOptions)
{
    const int client = ConnectLoopback(port);
    ASSERT_GE(client, 0);

    sockaddr_in client_addr = {};
    socklen_t len = sizeof(client_addr);
    ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr *>(&client_addr), &len), 0);

    sockaddr_in sa = {};
    const int sock = server.Accept(sa);
    ASSERT_GT(sock, 0);

    EXPECT_EQ(sa.sin_family, AF_INET);
    EXPECT_EQ(sa.sin_port, client_addr.sin_port);
    EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    EXPECT_FALSE(fcntl(sock, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(sock, F_GETFD) & FD_CLOEXEC);

    timeval tv = {};
    len = sizeof(tv);
    ASSERT_EQ(getsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, QEL_SOCKET_SEND_TIMEOUT);
    EXPECT_EQ(ReceiveTimeout(sock), QEL_SERVER_OVERLOAD_WAIT_TIME);

    linger lg = {};
    len = sizeof(lg);
    ASSERT_EQ(getsockopt(sock, SOL_SOCKET, SO_LINGER, &lg, &len), 0);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 0);

    ASSERT_EQ(write(sock, "hi", 2), 2);
    char buf[2];
    EXPECT_EQ(read(client, buf, 2), 2);

    qel::network::CloseSocket(sock);
    EXPECT_EQ(fcntl(sock, F_GETFD), -1);
    close(client);
}

// With standard input closed, accept gets descriptor 0; the client must still come as > 0.
TEST_F(Listening, AcceptNeverReportsDescriptorZero)
{
    const int saved_stdin = fcntl(0, F_DUPFD_CLOEXEC, 3);
    const int client = ConnectLoopback(port);      // above 0, which stdin still holds
    ASSERT_GT(client, 0);
    close(0);

    sockaddr_in sa;
    const int sock = server.Accept(sa);

    struct stat st;
    const bool zero_is_placeholder = fstat(0, &st) == 0 && S_ISCHR(st.st_mode);

    dup2(saved_stdin, 0);
    close(saved_stdin);

    ASSERT_GT(sock, 0);
    EXPECT_TRUE(zero_is_placeholder);
    EXPECT_EQ(write(sock, "x", 1), 1);
    char byte;
    EXPECT_EQ(read(client, &byte, 1), 1);
    close(sock);
    close(client);
}

TEST_F(Listening, AcceptIsNegativeOnlyForAnUnusableListener)
{
    // A listener that was shut down can accept nothing more: accept reports EINVAL.
    ASSERT_EQ(shutdown(server.GetSocket(), SHUT_RDWR), 0);
    sockaddr_in sa;
    StderrCapture capture;
    EXPECT_LT(server.Accept(sa), 0);

    server.CloseServer();
    EXPECT_LT(server.Accept(sa), 0);
    const std::string log = capture.Take();
    EXPECT_NE(log.find("[problem] Accept: the listening socket is unusable: Invalid argument"), std::string::npos) << log;
}

// Out of descriptors for real, in a child with a low limit: the waiting client is shed
// (its connection closes), the server goes on, and the next client is served.
TEST(Accept, ShedsAClientWhenDescriptorsRunOut)
{
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(to_parent, O_CLOEXEC), 0);

    enginetest::Child child([&] {
        close(to_child[1]);
        close(to_parent[0]);

        TCPServer server;
        sockaddr_in sa;

        // One accept while descriptors remain: the sanitizer build has then met the types of the
        // accepts below (see PALISOR_SANITIZER_DESCRIPTORS in the top-level CMakeLists.txt).
        if (!server.CreateServer("127.0.0.1", 0, 16) || !server.SetWaitTime(0) || server.Accept(sa) != 0 || !server.SetWaitTime(30))
            return 10;

        int port = BoundPort(server.GetSocket());

        // Fill every descriptor below a low limit.
        int highest = dup(0);
        close(highest);
        rlimit old_lim, lim;
        getrlimit(RLIMIT_NOFILE, &old_lim);
        lim = old_lim;
        lim.rlim_cur = static_cast<rlim_t>(highest + 8);
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
            return 11;

        int filler = -1;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            filler = fd;
        if (filler < 0 || errno != EMFILE)
            return 12;

        // Out of descriptors, accept fails at once even with no client queued: nothing is shed
        // and the Accept does not wait for a client to shed.
        const auto from = std::chrono::steady_clock::now();
        if (server.Accept(sa) != 0 || SecondsSince(from) > 10)
            return 18;

        char step;
        if (write(to_parent[1], &port, sizeof(port)) != sizeof(port) || read(to_child[0], &step, 1) != 1)
            return 13;

        // Client A waits (the listener shows it, within a deadline): the accept runs out of
        // descriptors and sheds it.
        if (!enginetest::Readable(server.GetSocket(), 30) || server.Accept(sa) != 0)
            return 14;

        // The shed leaves the listener blocking: a non-blocking one would spin the run loop.
        if (fcntl(server.GetSocket(), F_GETFL) & O_NONBLOCK)
            return 19;

        close(filler);
        if (write(to_parent[1], "s", 1) != 1 || read(to_child[0], &step, 1) != 1)
            return 15;

        // Client B finds room again.
        const int sock = server.Accept(sa);
        if (sock <= 0)
            return 16;

        const bool sent = write(sock, "ok", 2) == 2;
        setrlimit(RLIMIT_NOFILE, &old_lim);     // room again for the sanitizer's checks on the way out
        return sent ? 0 : 17;
    });

    close(to_child[0]);
    close(to_parent[1]);

    // What the child left, when a step fails.
    auto why = [&] {
        child.Finish(30);
        return "child exit " + std::to_string(child.ExitCode()) + ": " + child.err;
    };

    int port = 0;
    ASSERT_EQ(read(to_parent[0], &port, sizeof(port)), static_cast<ssize_t>(sizeof(port))) << why();

    const int a = ConnectLoopback(port);
    ASSERT_GE(a, 0);
    ASSERT_EQ(write(to_child[1], "a", 1), 1);

    char step;
    ASSERT_EQ(read(to_parent[0], &step, 1), 1) << why();

    ASSERT_TRUE(enginetest::Readable(a, 30));
    char buf[8];
    const ssize_t got = read(a, buf, sizeof(buf));
    EXPECT_TRUE(got < 0 && errno == ECONNRESET) << got << ": a shed client is closed with a reset";
    close(a);

    const int b = ConnectLoopback(port);
    ASSERT_GE(b, 0);
    ASSERT_EQ(write(to_child[1], "b", 1), 1);
    ASSERT_TRUE(enginetest::Readable(b, 30));
    EXPECT_EQ(read(b, buf, sizeof(buf)), 2);
    close(b);

    close(to_child[1]);
    close(to_parent[0]);

    ASSERT_TRUE(child.Finish(30));
    EXPECT_EQ(child.ExitCode(), 0) << child.err;

    // The accept with nobody waiting says so; only the one client shed is reported as shed.
    EXPECT_NE(child.err.find("[problem] Accept: out of resources, no client waiting: Too many open files"), std::string::npos) << child.err;
    const std::string shed = "[problem] Accept: out of resources, shedding a client: Too many open files";
    const size_t first_shed = child.err.find(shed);
    EXPECT_NE(first_shed, std::string::npos) << child.err;
    EXPECT_EQ(child.err.find(shed, first_shed + 1), std::string::npos) << child.err;
}

// The engine's closed libraries read the accept server's fields at their places: the
// listening descriptor, a 32-bit integer, then wait_time, 10 s when made.
TEST(TCPServer, FieldsInOrderAndWaitTimeStartsAtTen)
{
    struct Peek : qel::network::TCPServer
    {
        static_assert(sizeof(server_socket) == 4, "the listening descriptor is a 32-bit integer");
        static_assert(std::is_same<decltype(wait_time), double>::value, "wait_time is a double");

        double WaitTime() const { return wait_time; }
        bool InOrder() const
        {
            return reinterpret_cast<const char *>(&server_socket) < reinterpret_cast<const char *>(&wait_time);
        }
    };

    Peek *server = new Peek();
    EXPECT_EQ(server->WaitTime(), 10.0);
    EXPECT_TRUE(server->InOrder());
    EXPECT_FALSE(server->IsListening());
    delete server;
}

#if defined(__GXX_ABI_VERSION)
namespace
{
    // The slots of an accept server's virtual operations, the protected step before listen
    // included; slots 1 and 2 hold the destructor's two entries, IsListening has none, and the
    // table ends after Accept.
    template<typename Server> struct AcceptServerSlots : Server
    {
        static ::testing::AssertionResult AreTheEngines()
        {
            return SlotsAre({
                {Slot(&AcceptServerSlots::CloseServer), 0, "CloseServer"},
                {Slot(&AcceptServerSlots::PrepareListener), 3, "PrepareListener"},
                {Slot(&AcceptServerSlots::SetWaitTime), 4, "SetWaitTime"},
                {Slot(&AcceptServerSlots::Accept), 5, "Accept"},
                {Slot(&AcceptServerSlots::IsListening), -1, "IsListening"},
                {SlotCount<Server>(), 6, "a derived class's first virtual"},
            });
        }
    };
}//namespace

// The engine's closed libraries call these operations through their slots, and the TCP server
// keeps its base's table.
TEST(TCPServer, VirtualTableOrder)
{
    EXPECT_TRUE(AcceptServerSlots<TCPServer>::AreTheEngines()) << "TCPServer";
    EXPECT_TRUE(AcceptServerSlots<qel::network::AcceptServer>::AreTheEngines()) << "AcceptServer";
}
#endif
