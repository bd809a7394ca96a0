// How the real palisor starts and ends: its exit statuses, its log line when the port is
// taken, its indifference to arguments, where it listens and what its start-up lines say, and
// its end on a stop signal.
#include "e2e/PalisorHarness.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

using namespace e2e;

namespace
{
    const char *const kListenFailed = "[error] Create SocketThreadServer failed!";

    struct NoPolicy
    {
        const char *name;
        void (*make)(const std::string &dir);
        const char *logged;     // the loader's cause, after the policy's full path
    };

    void PrintTo(const NoPolicy &p, std::ostream *os) { *os << p.name; }

    class NoPolicyTest : public PalisorTest, public ::testing::WithParamInterface<NoPolicy> {};

    class LifecycleTest : public PalisorTest
    {
    protected:

        const std::string policy = "<cross-domain-policy/>";
    };
}//namespace

// Without a usable policy file the program says why, naming the file's full path, and ends
// with 254 before it opens any socket: with the port taken, it does not even try to listen. A
// FIFO that no one writes and a device are refused at once, never waited on or read (a read of
// /dev/zero would end in a refusal too, but only after 2 GiB).
TEST_P(NoPolicyTest, ExitsWith254WithoutListening)
{
    GetParam().make(dir);
    const int taken = ListenOn(kPolicyPort);
    ASSERT_GE(taken, 0) << ErrnoText(errno);

    Palisor &p = Spawn();
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.Wait(60s), 254) << p.Stderr();
    EXPECT_NE(p.Stderr().find(LoaderLine("problem", GetParam().logged)), std::string::npos) << p.Stderr();
    EXPECT_EQ(p.Stderr().find("SocketThreadServer"), std::string::npos) << p.Stderr();

    close(taken);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, NoPolicyTest,
    ::testing::Values(NoPolicy{"Missing", [](const std::string &) {}, "cannot open: No such file or directory"},
                      NoPolicy{"Empty", [](const std::string &dir) { WriteFile(dir + "/crossdomain.xml", ""); }, "is empty"},
                      NoPolicy{"Directory", [](const std::string &dir) { std::filesystem::create_directory(dir + "/crossdomain.xml"); },
                               "is a directory"},
                      NoPolicy{"FifoWithoutWriter", [](const std::string &dir) { mkfifo((dir + "/crossdomain.xml").c_str(), 0644); },
                               "is a FIFO"},
                      NoPolicy{"LinkToDevZero", [](const std::string &dir) { std::filesystem::create_symlink("/dev/zero", dir + "/crossdomain.xml"); },
                               "is a character device"}),
    [](const ::testing::TestParamInfo<NoPolicy> &info) { return std::string(info.param.name); });

// Another process listens on the port: the error line, then a non-zero exit.
TEST_F(LifecycleTest, PortTakenLogsTheErrorAndExitsNonZero)
{
    WritePolicy(policy);
    const int taken = ListenOn(kPolicyPort);
    ASSERT_GE(taken, 0) << ErrnoText(errno);

    Palisor &p = Spawn();
    ASSERT_TRUE(p.Started());
    const int status = p.Wait(60s);

    EXPECT_NE(status, -1) << "still running";
    EXPECT_NE(status, 0);
    EXPECT_NE(p.Stderr().find(std::string(kListenFailed) + "\n"), std::string::npos) << p.Stderr();

    close(taken);
}

// A stop signal ends a serving program with 0.
TEST_F(LifecycleTest, StopSignalExitsZero)
{
    for (int sig : {SIGTERM, SIGINT})
    {
        ASSERT_TRUE(Start(policy));

        const Received r = Fetch();
        EXPECT_EQ(r.bytes, policy);

        Program().Signal(sig);
        EXPECT_EQ(Program().Wait(60s), 0) << strsignal(sig) << "\n" << Program().Stderr();
    }
}

// No argument is read: options, an empty argument and another file name change nothing.
TEST_F(LifecycleTest, ArgumentsChangeNothing)
{
    WriteFile(dir + "/other.xml", "other");

    Launch with_args;
    with_args.args = {"--port", "80", "", "-h", "other.xml", "0.0.0.0:8080"};
    ASSERT_TRUE(Start(policy, with_args));

    const Received r = Fetch();
    EXPECT_EQ(r.bytes, policy);
    EXPECT_EQ(r.end, kEndOfStream);

    Program().Signal(SIGTERM);
    EXPECT_EQ(Program().Wait(60s), 0) << Program().Stderr();
}

// Started with standard input closed, the program still serves its first client and those
// after it: descriptor 0 is never taken for "no client".
TEST_F(LifecycleTest, StandardInputClosedStillServesTheFirstClient)
{
    Launch closed;
    closed.stdin_closed = true;
    ASSERT_TRUE(Start(policy, closed));

    for (int client = 0; client < 3; client++)
    {
        const Received r = Fetch(PolicyRequest());
        EXPECT_EQ(r.bytes, policy) << "client " << client;
        EXPECT_EQ(r.end, kEndOfStream) << "client " << client;
    }
}

// The running server says that it runs: the descriptor limit, the file it serves with its full
// path and size, and where it listens. The last line comes just after the port listens.
TEST_F(LifecycleTest, StartUpLinesSayWhatIsServedAndWhere)
{
    ASSERT_TRUE(Start(policy));
    Palisor &p = Program();
    ASSERT_TRUE(p.WaitLogged("[log] CreateServer: listening on 0.0.0.0:843 with a backlog of 128\n")) << p.Stderr();

    const std::string log = p.Stderr();
    EXPECT_NE(log.find("[log] Init: descriptor limit "), std::string::npos) << log;
    EXPECT_NE(log.find(LoaderLine("log", "loaded " + std::to_string(policy.size()) + " bytes")), std::string::npos) << log;
}

// The listener the program opens: every IPv4 address, port 843, a backlog of 128 (the kernel's
// table of listeners shows the backlog as the send queue).
TEST_F(LifecycleTest, ListensOnEveryIpv4AddressWithABacklogOf128)
{
    ASSERT_TRUE(Start(policy));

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
