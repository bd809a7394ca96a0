// The program's log when standard error is a terminal that stalls: its output paused (Ctrl-S,
// tcflow(TCOOFF)) or a terminal that nobody reads, full. Serving and every stop go on as with
// a terminal that is read, and the lines that waited come out in order once it is resumed or
// read.
#include "e2e/PalisorHarness.h"
#include "support/PseudoTerminal.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

using namespace e2e;

namespace
{
    using TerminalTest = PalisorTest;

    const std::string kPolicy = "<cross-domain-policy/>";

    enum class Stall
    {
        paused,     // output paused, as by Ctrl-S
        full,       // nobody reads it: filled until it takes no more
    };

    const char *StallName(Stall stall) { return stall == Stall::paused ? "paused" : "full"; }

    // A pseudo-terminal as the program's standard error. The test holds its master and reads
    // it only when asked; it pauses the terminal or fills it with bytes 0x01, which no log line
    // holds and which Log() leaves out.
    class Terminal
    {
        PseudoTerminal pty;
        std::string text;       // read so far, without the CR that the terminal puts before LF

    public:

        Terminal()
        {
            OpenPseudoTerminal(pty, O_NONBLOCK);
        }

        ~Terminal()
        {
            if (pty.slave >= 0)
            {
                close(pty.slave);
                close(pty.master);
            }
        }

        Terminal(const Terminal &) = delete;
        Terminal &operator=(const Terminal &) = delete;

        bool Opened() const { return pty.slave >= 0; }

        // How to start `binary` with this terminal as its standard error.
        Launch AsStderr(const std::string &binary = PALISOR_BINARY) const
        {
            Launch launch;
            launch.binary = binary;
            launch.stderr_fd = pty.slave;
            return launch;
        }

        bool StallIt(Stall stall)
        {
            if (stall == Stall::paused)
                return tcflow(pty.slave, TCOOFF) == 0;

            return FillPseudoTerminal(pty, '\x01') > 0;
        }

        // Resumes a paused terminal; a full one is emptied by reading it.
        bool Resume() { return tcflow(pty.slave, TCOON) == 0; }

        // Reads what the terminal holds now; returns all the log read so far.
        std::string Log()
        {
            char buf[4096];
            ssize_t n;

            while ((n = read(pty.master, buf, sizeof(buf))) > 0)
                text.append(buf, static_cast<size_t>(n));

            std::string log = text;
            log.erase(std::remove_if(log.begin(), log.end(), [](char c) { return c == '\r' || c == '\x01'; }), log.end());
            return log;
        }

        // Reads until the log holds `what`, for at most `limit`.
        bool WaitFor(const std::string &what, std::chrono::milliseconds limit)
        {
            return WaitUntil([&] { return Log().find(what) != std::string::npos; }, limit);
        }
    };

    const std::string kListening = "[log] CreateServer: ";
    const std::string kStopped = "[log] ConsoleApplication::Run: stopped by SIGTERM\n";
}//namespace

// Stalled before the start or once started up, the terminal holds up neither serving nor a
// stop: SIGTERM ends the program with 0, its exit waiting only a bounded time (about a second)
// for the lines it cannot write. The deadline only tells a bounded wait from a hang.
TEST_F(TerminalTest, AStopEndsTheProgramWhateverItsTerminalDoes)
{
    for (const Stall stall : {Stall::paused, Stall::full})
        for (const bool before_start : {true, false})
        {
            SCOPED_TRACE(std::string(StallName(stall)) + (before_start ? " before the start" : " after start-up"));
            Terminal term;
            ASSERT_TRUE(term.Opened()) << ErrnoText(errno);

            if (before_start)
            {
                ASSERT_TRUE(term.StallIt(stall)) << ErrnoText(errno);
            }

            ASSERT_TRUE(Start(kPolicy, term.AsStderr())) << term.Log();
            Palisor &p = Program();

            if (!before_start)
            {
                ASSERT_TRUE(term.WaitFor(kListening, 30s)) << term.Log();
                ASSERT_TRUE(term.StallIt(stall)) << ErrnoText(errno);
            }

            const Received r = Fetch(PolicyRequest());
            EXPECT_TRUE(SameBytes(r.bytes, kPolicy));
            EXPECT_EQ(r.end, kEndOfStream);

            p.Signal(SIGTERM);
            EXPECT_EQ(p.Wait(20s), 0) << term.Log();
            EXPECT_EQ(SanitizerReport(term.Log()), "") << term.Log();
        }
}

// A stop during start-up (the policy load never ends in this build) ends the program with 0
// though the terminal stalled after the program's first line.
TEST_F(TerminalTest, AStopDuringStartUpEndsTheProgramWhateverItsTerminalDoes)
{
    WritePolicy(kPolicy);

    for (const Stall stall : {Stall::paused, Stall::full})
    {
        SCOPED_TRACE(StallName(stall));
        Terminal term;
        ASSERT_TRUE(term.Opened()) << ErrnoText(errno);

        Palisor &p = Spawn(term.AsStderr(PALISOR_HANGING_LOAD_BINARY));
        ASSERT_TRUE(p.Started());

        // Init has run (it logs the descriptor limit): the stop signals are the engine's from here.
        ASSERT_TRUE(term.WaitFor("descriptor limit", 60s)) << term.Log();
        ASSERT_TRUE(term.StallIt(stall)) << ErrnoText(errno);

        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(20s), 0) << term.Log();
        EXPECT_EQ(SanitizerReport(term.Log()), "") << term.Log();
    }
}

// Stalled from the start, the terminal gets the start-up lines in the order they were logged
// once it is resumed or read, and the stop's line after them.
TEST_F(TerminalTest, LinesThatWaitedArriveInOrderOnceResumedOrRead)
{
    for (const Stall stall : {Stall::paused, Stall::full})
    {
        SCOPED_TRACE(StallName(stall));
        Terminal term;
        ASSERT_TRUE(term.Opened()) << ErrnoText(errno);
        ASSERT_TRUE(term.StallIt(stall)) << ErrnoText(errno);
        ASSERT_TRUE(Start(kPolicy, term.AsStderr())) << term.Log();
        Palisor &p = Program();

        if (stall == Stall::paused)
        {
            ASSERT_TRUE(term.Resume()) << ErrnoText(errno);
        }

        ASSERT_TRUE(term.WaitFor(kListening, 30s)) << term.Log();

        const std::string real_dir = std::filesystem::canonical(dir).string();    // as the program's getcwd gives it
        const std::string loaded = "[log] LoadFileToMemory(\"" + real_dir + "/crossdomain.xml\"): loaded " +
                                   std::to_string(kPolicy.size()) + " bytes\n";
        const std::string log = term.Log();
        const size_t load = log.find(loaded);
        EXPECT_EQ(log.find("[log] Init: "), 0u) << log;
        EXPECT_NE(load, std::string::npos) << log;
        EXPECT_LT(load, log.find(kListening)) << log;

        p.Signal(SIGTERM);
        EXPECT_TRUE(term.WaitFor(kStopped, 30s)) << term.Log();
        EXPECT_EQ(p.Wait(30s), 0) << term.Log();
        EXPECT_GT(term.Log().find(kStopped), term.Log().find(kListening)) << term.Log();
        EXPECT_EQ(SanitizerReport(term.Log()), "") << term.Log();
    }
}

// With no thread to be had (this build fails every thread creation while "no-more-threads"
// exists), the program's lines still reach a terminal that is read: start-up fails with 255
// and the line that says why is there.
TEST_F(TerminalTest, WithoutThreadsTheLinesStillReachTheTerminal)
{
    WritePolicy(kPolicy);
    ASSERT_TRUE(WriteFile(dir + "/no-more-threads", ""));
    Terminal term;
    ASSERT_TRUE(term.Opened()) << ErrnoText(errno);

    Palisor &p = Spawn(term.AsStderr(PALISOR_FAILING_THREADS_BINARY));
    ASSERT_TRUE(p.Started());
    EXPECT_TRUE(term.WaitFor("[error] cannot start the stop thread: pthread_create failed: ", 30s)) << term.Log();
    EXPECT_EQ(p.Wait(30s), 255) << term.Log();
    EXPECT_EQ(SanitizerReport(term.Log()), "") << term.Log();
}
