#include <qel/LogInfo.h>
#include <qel/Logger.h>

#include "support/EngineTestUtil.h"
#include "support/FillUntilFull.h"
#include "support/PseudoTerminal.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qel::logger;

namespace
{
    using Clock = std::chrono::steady_clock;

    // What a stalled standard error is.
    enum class Stall
    {
        pipe,               // a pipe of one page, full
        named_fifo,         // a named FIFO of one page, full
        paused_terminal,    // a terminal whose output is paused (as by Ctrl-S)
        full_terminal,      // a terminal that nobody reads, filled until it shows no room
    };

    const char *StallName(Stall stall)
    {
        switch (stall)
        {
            case Stall::pipe: return "a pipe";
            case Stall::named_fifo: return "a named FIFO";
            case Stall::paused_terminal: return "a paused terminal";
            case Stall::full_terminal: return "a full terminal";
        }

        return "?";
    }

    // Standard error that is stalled and that nobody reads until StartReading; then a reader
    // thread resumes it and drains it and keeps what it read (for a terminal, less the CR that
    // its output processing puts before each newline). Should a Log call block, the reader
    // starts by itself after `give_up` so that the test fails instead of hanging. Standard
    // error is restored when the object ends.
    class StalledStderr
    {
        const Stall stall;
        int read_fd = -1;
        int write_fd = -1;
        int saved = -1;
        std::string fifo_dir;

        std::mutex lock;
        std::condition_variable changed;
        bool reading = false;
        bool had_to_start = false;
        std::string text;
        std::thread reader;

        bool IsTerminal() const { return stall == Stall::paused_terminal || stall == Stall::full_terminal; }

        void Read(std::chrono::milliseconds give_up)
        {
            {
                std::unique_lock<std::mutex> guard(lock);

                if (!changed.wait_for(guard, give_up, [this] { return reading; }))
                    had_to_start = reading = true;
            }

            if (stall == Stall::paused_terminal)
                tcflow(write_fd, TCOON);

            char buf[512];
            ssize_t n;

            // A terminal's master reads EIO once the last descriptor of the terminal is closed.
            while ((n = read(read_fd, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
            {
                std::string got(buf, static_cast<size_t>(n > 0 ? n : 0));

                if (IsTerminal())
                    got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());

                std::lock_guard<std::mutex> guard(lock);
                text += got;
                changed.notify_all();
            }
        }

        // A pipe or named FIFO of one page, full; the descriptor that becomes standard error
        // blocks, as usual.
        bool MakeFullPipe()
        {
            if (stall == Stall::named_fifo)
            {
                char tmpl[] = "/tmp/logger_test.XXXXXX";
                fifo_dir = mkdtemp(tmpl) ? tmpl : "";
                const std::string path = fifo_dir + "/fifo";

                if (fifo_dir.empty() || mkfifo(path.c_str(), 0600) != 0 ||
                    (read_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0 ||
                    (write_fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
                    return false;
            }
            else
            {
                int fds[2];

                if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
                    return false;

                read_fd = fds[0];
                write_fd = fds[1];
            }

            fcntl(write_fd, F_SETPIPE_SZ, 4096);
            filler.assign(FillUntilFull(write_fd, 'f'), 'f');
            return fcntl(read_fd, F_SETFL, 0) == 0 && fcntl(write_fd, F_SETFL, 0) == 0;
        }

        // A terminal whose master is the reader's: paused, or filled through a non-blocking
        // descriptor of its own until it takes no more.
        bool MakeStalledTerminal()
        {
            PseudoTerminal pty;

            if (!OpenPseudoTerminal(pty))
                return false;

            read_fd = pty.master;
            write_fd = pty.slave;

            if (stall == Stall::paused_terminal)
                return tcflow(write_fd, TCOOFF) == 0;

            filler.assign(FillPseudoTerminal(pty, 'f'), 'f');
            return !filler.empty();
        }

    public:

        std::string filler;     // the bytes that filled it, read first

        explicit StalledStderr(Stall kind, std::chrono::milliseconds give_up = std::chrono::seconds(10))
            : stall(kind)
        {
            if (!(IsTerminal() ? MakeStalledTerminal() : MakeFullPipe()))
            {
                ADD_FAILURE() << "cannot make " << StallName(stall) << ": " << strerror(errno);
                return;
            }

            qel::engine::FlushLog(5);
            saved = dup(STDERR_FILENO);
            dup2(write_fd, STDERR_FILENO);
            reader = std::thread([this, give_up] { Read(give_up); });
        }

        ~StalledStderr()
        {
            StartReading();
            qel::engine::FlushLog(10);

            if (saved >= 0)
            {
                dup2(saved, STDERR_FILENO);
                close(saved);
            }

            close(write_fd);    // the reader sees the end of the stream

            if (reader.joinable())
                reader.join();

            close(read_fd);

            if (!fifo_dir.empty())
            {
                unlink((fifo_dir + "/fifo").c_str());
                rmdir(fifo_dir.c_str());
            }
        }

        void StartReading()
        {
            std::lock_guard<std::mutex> guard(lock);
            reading = true;
            changed.notify_all();
        }

        // True when the reader had to start by itself: a Log call did not return in time.
        bool HadToStart()
        {
            std::lock_guard<std::mutex> guard(lock);
            return had_to_start;
        }

        // Waits up to 10 s until what was read satisfies `done`; returns what was read.
        std::string WaitFor(const std::function<bool(const std::string &)> &done)
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, std::chrono::seconds(10), [&] { return done(text); });
            return text;
        }
    };

    bool EndsWith(const std::string &text, const std::string &end)
    {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    size_t CountLines(const std::string &text)
    {
        size_t n = 0;

        for (char c : text)
            n += c == '\n';

        return n;
    }

    // The threads of this process, from /proc/self/status; -1 when it cannot be read. Without
    // an allocation, for a forked child.
    int ThreadCount()
    {
        char buf[4096];
        const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof(buf) - 1);

        if (fd >= 0)
            close(fd);

        if (n <= 0)
            return -1;

        buf[n] = '\0';
        const char *field = strstr(buf, "\nThreads:");
        return field ? atoi(field + strlen("\nThreads:")) : -1;
    }
}//namespace

// The engine's closed libraries are compiled against these values.
TEST(Logger, LevelValues)
{
    static_assert(llError == 0, "llError is 0");
    static_assert(llProblem == 1, "llProblem is 1");
    static_assert(llHint == 2, "llHint is 2");
    static_assert(llLog == 3, "llLog is 3");
}

TEST(Logger, OneLineWithTheLevelTag)
{
    struct Case { LogLevel level; const char *text; int len; const char *line; };
    const Case cases[] = {
        {llError, "boom", -1, "[error] boom\n"},
        {llProblem, "boom", -1, "[problem] boom\n"},
        {llHint, "boom", -1, "[hint] boom\n"},
        {llLog, "boom", -1, "[log] boom\n"},
        {llLog, "abcdef", 3, "[log] abc\n"},
        {llLog, "abc", 0, "[log] \n"},
        {llLog, nullptr, -1, "[log] \n"},
        {llLog, nullptr, 5, "[log] \n"},
        {llLog, "", -1, "[log] \n"},
    };

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.line);
        StderrCapture cap;
        Log(c.level, c.text, c.len);
        EXPECT_EQ(cap.Take(), c.line);
    }
}

// A text of exactly `len` bytes with no NUL after it: nothing past it is read.
TEST(Logger, NeverReadsPastTheLength)
{
    char *text = new char[5];
    memcpy(text, "12345", 5);

    StderrCapture cap;
    Log(llHint, text, 5);
    EXPECT_EQ(cap.Take(), "[hint] 12345\n");
    delete[] text;
}

// Each line is written whole, so lines of several threads never mix.
TEST(Logger, LinesOfManyThreadsStayWhole)
{
    const int threads = 8;
    const int lines = 200;
    std::string out;

    {
        StderrCapture cap;
        std::vector<std::thread> pool;

        for (int t = 0; t < threads; ++t)
            pool.emplace_back([t] {
                for (int i = 0; i < lines; ++i)
                {
                    const std::string msg = "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                            " " + std::string(100, char('a' + t));
                    Log(llProblem, msg.c_str(), -1);
                }
            });

        for (std::thread &th : pool)
            th.join();

        out = cap.Take();
    }

    std::set<std::string> seen;
    std::istringstream in(out);
    std::string line;

    while (std::getline(in, line))
    {
        int t = -1, i = -1;
        char tail[128] = {};
        ASSERT_EQ(sscanf(line.c_str(), "[problem] thread %d line %d %127s", &t, &i, tail), 3) << line;
        ASSERT_EQ(std::string(tail), std::string(100, char('a' + t))) << line;
        ASSERT_EQ(line, "[problem] thread " + std::to_string(t) + " line " + std::to_string(i) + " " + tail);
        seen.insert(line);
    }

    EXPECT_EQ(seen.size(), static_cast<size_t>(threads * lines));
}

// The string overload hands over the text with its length: the adopted buffer below has no
// NUL left after its three characters, and only they are logged. An empty string logs an
// empty message.
TEST(LogInfo, StringIsLoggedByItsLength)
{
    char *b = new char[4];
    memcpy(b, "abc", 4);
    qel::UTF8String s(b, -1, true);
    ASSERT_EQ(s.c_str(), b);
    s.c_str()[3] = 'X';

    StderrCapture cap;
    Log(llError, s);
    Log(llLog, qel::UTF8String());
    s.c_str()[3] = '\0';
    EXPECT_EQ(cap.Take(), "[error] abc\n[log] \n");
}

TEST(LogInfo, ShorthandsLogAtTheirLevel)
{
    const qel::UTF8String s("msg");

    StderrCapture cap;
    LOG_INFO(s);
    LOG_HINT(s);
    LOG_PROBLEM(s);
    LOG_ERROR(s);
    EXPECT_EQ(cap.Take(), "[log] msg\n[hint] msg\n[problem] msg\n[error] msg\n");
}

// A standard error that is stalled never holds up the caller, nor a flush beyond its time;
// once it is resumed and read, every line arrives in order, and the capture reads the next
// line right after its call.
TEST(Logger, AFullStderrNeverBlocksTheCaller)
{
    for (const Stall stall : {Stall::pipe, Stall::named_fifo, Stall::paused_terminal, Stall::full_terminal})
    {
        SCOPED_TRACE(StallName(stall));
        std::string want;

        {
            StalledStderr err(stall);
            want = err.filler;

            for (int i = 0; i < 100; ++i)
            {
                const std::string msg = "line " + std::to_string(i) + " " + std::string(static_cast<size_t>(i), 'x');
                Log(llLog, msg.c_str(), -1);
                want += "[log] " + msg + "\n";
            }

            qel::engine::FlushLog(0.1);
            EXPECT_FALSE(err.HadToStart()) << "the Log calls or the flush waited for a reader";
            err.StartReading();
            EXPECT_EQ(err.WaitFor([&](const std::string &text) { return text.size() >= want.size(); }), want);
        }

        StderrCapture cap;
        Log(llHint, "next", -1);
        EXPECT_EQ(cap.Take(), "[hint] next\n");
    }
}

// Lines that do not fit in the queue are dropped and counted; once the queue is written, the
// count follows, and the next line goes out at once.
TEST(Logger, ALongStallDropsLinesAndCountsThem)
{
    const int lines = 3000;                     // 3000 lines of 700 bytes: more than the queue holds
    StalledStderr err(Stall::pipe);

    for (int i = 0; i < lines; ++i)
    {
        const std::string msg = "line " + std::to_string(i) + " " + std::string(690, 'x');
        Log(llLog, msg.c_str(), -1);
    }

    EXPECT_FALSE(err.HadToStart()) << "the Log calls waited for a reader";
    err.StartReading();

    const char *count_line = "[problem] logger: ";
    std::string text = err.WaitFor([&](const std::string &t) { return t.find(count_line) != std::string::npos && EndsWith(t, "\n"); });
    ASSERT_EQ(text.compare(0, err.filler.size(), err.filler), 0);
    std::istringstream in(text.substr(err.filler.size()));
    std::string line;
    int kept = 0;
    int last = -1;

    // The lines kept, in order; which ones depends on when the writer took its first line.
    while (std::getline(in, line) && line.compare(0, 6, "[log] ") == 0)
    {
        int i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "[log] line %d", &i), 1) << line;
        ASSERT_GT(i, last) << "out of order";
        ASSERT_EQ(line, "[log] line " + std::to_string(i) + " " + std::string(690, 'x'));
        last = i;
        ++kept;
    }

    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, lines);
    EXPECT_EQ(line, "[problem] logger: " + std::to_string(lines - kept) + " lines dropped: standard error could not take them");
    EXPECT_FALSE(std::getline(in, line)) << line;

    Log(llLog, "after", -1);
    EXPECT_TRUE(EndsWith(err.WaitFor([](const std::string &t) { return EndsWith(t, "[log] after\n"); }), "[log] after\n"));
}

// Several threads log while standard error is full, then while a reader drains it: each
// thread's lines arrive whole, all of them, in the order it logged them.
TEST(Logger, EachThreadsLinesStayInOrderThroughTheQueue)
{
    const int threads = 8;
    const int lines = 250;
    std::atomic<int> logged{0};
    std::string text;

    {
        StalledStderr err(Stall::pipe);
        std::vector<std::thread> pool;

        for (int t = 0; t < threads; ++t)
            pool.emplace_back([t, &logged] {
                for (int i = 0; i < lines; ++i)
                {
                    const std::string msg = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(60, char('a' + t));
                    Log(llProblem, msg.c_str(), -1);
                    logged.fetch_add(1);
                }
            });

        // The reader starts while the threads still log, so lines go out both ways.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);

        while (logged.load() < threads * lines / 4 && Clock::now() < deadline)
            std::this_thread::yield();

        EXPECT_GE(logged.load(), threads * lines / 4) << "the Log calls waited for a reader";
        err.StartReading();

        for (std::thread &th : pool)
            th.join();

        EXPECT_FALSE(err.HadToStart()) << "the Log calls waited for a reader";
        text = err.WaitFor([&](const std::string &t) { return CountLines(t) >= static_cast<size_t>(threads * lines); });
        text.erase(0, err.filler.size());
    }

    std::vector<int> next(threads, 0);
    std::istringstream in(text);
    std::string line;

    while (std::getline(in, line))
    {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "[problem] thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        ASSERT_EQ(line, "[problem] thread " + std::to_string(t) + " line " + std::to_string(next[t]) + " " + std::string(60, char('a' + t)));
        ++next[t];
    }

    EXPECT_EQ(next, std::vector<int>(threads, lines));
}

// A line that standard error takes at once goes out from the thread that logs, before Log
// returns and without a writer thread: logged just before the process aborts, it is there.
TEST(Logger, TheLastLineBeforeAnAbortArrives)
{
    enum class Err { pipe, terminal, dev_null };

    for (const Err kind : {Err::pipe, Err::terminal, Err::dev_null})
    {
        SCOPED_TRACE(kind == Err::pipe ? "a pipe" : kind == Err::terminal ? "a terminal that is read" : "/dev/null");
        PseudoTerminal pty;
        ASSERT_TRUE(kind != Err::terminal || OpenPseudoTerminal(pty)) << strerror(errno);

        // The child's standard error is the capture's pipe unless the case says otherwise.
        enginetest::Child child([kind, &pty] {
            const int fd = kind == Err::pipe       ? STDERR_FILENO
                           : kind == Err::terminal ? pty.slave
                                                   : open("/dev/null", O_WRONLY | O_CLOEXEC);
            const int threads = ThreadCount();

            if (fd < 0 || dup2(fd, STDERR_FILENO) < 0 || threads < 1)
                return 2;

            Log(llError, "last words", -1);

            if (ThreadCount() != threads)
                return 1;

            abort();
            return 0;
        });

        ASSERT_TRUE(child.Finish(30));
        EXPECT_TRUE(WIFSIGNALED(child.status)) << "exit " << child.ExitCode()
                                               << " (1: a writer thread started; 2: no standard error or thread count)";
        std::string err = child.err;

        if (kind == Err::terminal)
        {
            // With the child gone and this copy closed, the master reads what the terminal
            // holds, then EIO.
            close(pty.slave);
            err = enginetest::ReadAll(pty.master);
            close(pty.master);
        }

        const std::string line = kind == Err::terminal ? "[error] last words\r\n" : "[error] last words\n";

        if (kind == Err::dev_null)
            EXPECT_EQ(err, "");
        else
            EXPECT_EQ(err.compare(0, line.size(), line), 0) << err;
    }
}
