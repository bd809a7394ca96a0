// The program's descriptors at start-up: closed standard descriptors are filled before anything
// else lands there, the soft descriptor limit is raised to the hard one, and a limit too low to
// serve anybody is refused at once.
#include "e2e/PalisorHarness.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace e2e;

namespace
{
    using DescriptorsTest = PalisorTest;

    const std::string kPolicy = "<cross-domain-policy/>";

    // The soft limit on open files of process `pid`, from /proc/PID/limits.
    long SoftFileLimit(pid_t pid)
    {
        std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
        std::string line;

        while (std::getline(limits, line))
            if (line.rfind("Max open files", 0) == 0)
                return std::stol(line.substr(26));

        return -1;
    }
}//namespace

// With standard output and standard error closed, no client socket and no engine descriptor
// lands on 1 or 2: clients get the policy and never a log line, and the idle server, which has
// logged its start-up lines, uses no processor time.
TEST_F(DescriptorsTest, ClosedOutputServesThePolicyAndIdlesWithoutSpinning)
{
    Launch closed;
    closed.output_closed = true;
    ASSERT_TRUE(Start(kPolicy, closed));
    Palisor &p = Program();

    for (int fd : {1, 2})
    {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(p.Pid()) + "/fd/" + std::to_string(fd), ec);
        EXPECT_EQ(target, "/dev/null") << "descriptor " << fd;
    }

    for (int client = 0; client < 3; ++client)
    {
        const Received r = Fetch(PolicyRequest());
        EXPECT_TRUE(SameBytes(r.bytes, kPolicy)) << "client " << client;
        EXPECT_EQ(r.end, kEndOfStream) << "client " << client;
    }

    // A measuring window, not a wait for the server: a spinning accept loop uses it all.
    const long before = p.CpuTicks();
    poll(nullptr, 0, 1000);
    const long used = p.CpuTicks() - before;

    ASSERT_GE(before, 0);
    EXPECT_LE(used, sysconf(_SC_CLK_TCK) / 10) << "ticks used in one idle second";
}

// Started under a low soft limit, the program runs with the hard one.
TEST_F(DescriptorsTest, RaisesTheSoftDescriptorLimitToTheHardOne)
{
    rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);

    if (lim.rlim_max <= 64)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";

    Launch low;
    low.soft_descriptors = 64;
    ASSERT_TRUE(Start(kPolicy, low));

    EXPECT_EQ(SoftFileLimit(Program().Pid()), static_cast<long>(lim.rlim_max));
    EXPECT_NE(Program().Stderr().find("[log] Init: descriptor limit " + std::to_string(lim.rlim_max) + " (raised from 64)"),
              std::string::npos) << Program().Stderr();
}

// Six free descriptors hold the stop thread's two, a listener, the spare, the file it loads and
// a client: the program starts and serves (a sanitizer build's program gets the descriptors its
// runtime takes on top). One fewer, and it says so and ends with 255 instead of running without
// ever serving, with the same line whichever step of start-up ran out. The limits are set for
// what is really free in the program, whatever the caller left open.
TEST_F(DescriptorsTest, TooFewDescriptorsEndStartUpWith255)
{
    const std::string listening = "[log] CreateServer: listening on ";

    Launch enough;
    enough.free_descriptors = 6 + PALISOR_SANITIZER_DESCRIPTORS;
    ASSERT_TRUE(Start(kPolicy, enough));
    ASSERT_TRUE(Program().WaitLogged(listening)) << Program().Stderr();

    const Received r = Fetch(PolicyRequest());
    EXPECT_TRUE(SameBytes(r.bytes, kPolicy));
    EXPECT_EQ(r.end, kEndOfStream);

    Launch few;
    few.free_descriptors = 5;
    Palisor &p = Spawn(few);
    ASSERT_TRUE(p.Started());

    EXPECT_EQ(p.Wait(60s), 255) << p.Stderr();
    const std::string log = p.Stderr();
    const size_t error = log.find("[error] ");
    ASSERT_NE(error, std::string::npos) << log;
    const std::string line = log.substr(error, log.find('\n', error) - error);
    EXPECT_NE(line.find("descriptors are free"), std::string::npos) << log;
    EXPECT_NE(line.find("ulimit -n"), std::string::npos) << log;
    EXPECT_EQ(log.find(listening), std::string::npos) << "it listened all the same\n" << log;
}
