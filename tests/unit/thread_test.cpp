#include <qel/platform/ConsoleApplication.h>
#include <qel/thread/Thread.h>

#include "support/EngineTestUtil.h"
#include "support/StderrCapture.h"
#include "support/VtableSlot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    const auto deadline = std::chrono::seconds(30);

    // What a test thread saw, written on its thread and read on the test's.
    struct Record
    {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> steps;
        bool deleted = false;
        bool on_other_thread = false;
        bool stop_signals_blocked = false;
        bool usr1_blocked = false;
        bool usr2_blocked = false;
        bool is_cur_thread = false;
        bool wait_on_own_thread = true;

        void Step(const char *step)
        {
            std::lock_guard<std::mutex> guard(lock);
            steps.push_back(step);
            changed.notify_all();
        }

        // Waits, with a deadline, until `done` holds.
        template<typename F> bool WaitFor(F done)
        {
            std::unique_lock<std::mutex> guard(lock);
            return changed.wait_for(guard, deadline, done);
        }
    };

    // Runs Execute three times, then ends; deletes itself (IsExitDelete's default).
    class CountingThread : public qel::Thread
    {
        Record &rec;
        std::thread::id creator = std::this_thread::get_id();
        int left = 3;

    public:

        explicit CountingThread(Record &r) : rec(r) {}

        ~CountingThread() override
        {
            std::lock_guard<std::mutex> guard(rec.lock);
            rec.deleted = true;
            rec.changed.notify_all();
        }

        bool ProcStartThread() override { rec.Step("start"); return true; }
        void ProcEndThread() override   { rec.Step("end"); }

        bool Execute() override
        {
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);

            {
                std::lock_guard<std::mutex> guard(rec.lock);
                rec.on_other_thread = std::this_thread::get_id() != creator;
                rec.stop_signals_blocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
                rec.usr1_blocked = sigismember(&mask, SIGUSR1) == 1;
                rec.usr2_blocked = sigismember(&mask, SIGUSR2) == 1;
                rec.is_cur_thread = IsCurThread();
            }

            rec.Step("execute");
            return --left > 0;
        }
    };
}//namespace

TEST(Thread, RunsOnItsOwnThreadAndDeletesItself)
{
    Record rec;
    CountingThread *t = new CountingThread(rec);

    ASSERT_TRUE(t->Start());
    ASSERT_TRUE(rec.WaitFor([&] { return rec.deleted; })) << "the thread object was never deleted";

    std::lock_guard<std::mutex> guard(rec.lock);
    EXPECT_EQ(rec.steps, (std::vector<std::string>{"start", "execute", "execute", "execute", "end"}));
    EXPECT_TRUE(rec.on_other_thread);
    EXPECT_TRUE(rec.is_cur_thread);
}

// A new thread starts with its creator's signal mask, and the creator's own mask stays as it was.
TEST(Thread, NewThreadStartsWithTheCreatorsMask)
{
    sigset_t usr1, before, after;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);

    Record rec;
    CountingThread *t = new CountingThread(rec);
    const bool started = t->Start();

    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr), 0);

    ASSERT_TRUE(started);
    ASSERT_TRUE(rec.WaitFor([&] { return rec.deleted; })) << "the thread object was never deleted";

    for (int sig : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM})
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << "signal " << sig;

    std::lock_guard<std::mutex> guard(rec.lock);
    EXPECT_TRUE(rec.usr1_blocked);
    EXPECT_EQ(rec.usr2_blocked, sigismember(&before, SIGUSR2) == 1);
    EXPECT_EQ(rec.stop_signals_blocked, sigismember(&before, SIGINT) == 1 && sigismember(&before, SIGTERM) == 1);
}

// From an application's Init on, the stop signals are blocked in the initialising thread, and
// so in every thread it starts: only the engine's stop thread takes them.
TEST(Thread, AfterInitNewThreadsHaveTheStopSignalsBlocked)
{
    Record rec;

    enginetest::Child child([&] {
        qel::ConsoleApplication app(nullptr);
        qel::ConsoleSystemInitInfo sii;
        enginetest::NameApplication(sii);

        if (!app.Init(&sii))
            return 100;

        if (!(new CountingThread(rec))->Start() || !rec.WaitFor([&] { return rec.deleted; }))
            return 101;

        std::lock_guard<std::mutex> guard(rec.lock);
        return rec.stop_signals_blocked ? 0 : 102;
    });

    ASSERT_TRUE(child.Finish(30)) << child.err;
    EXPECT_EQ(child.ExitCode(), 0) << child.err;
}

TEST(Thread, StartFailureDeletesAnExitDeleteObjectAtOnce)
{
    struct Unstartable : CountingThread
    {
        explicit Unstartable(Record &r) : CountingThread(r)
        {
            stack_size = size_t(1) << 50;   // more than the address space holds
        }
    };

    Record rec;
    StderrCapture capture;
    const bool started = (new Unstartable(rec))->Start();
    const std::string log = capture.Take();

    EXPECT_FALSE(started);
    EXPECT_TRUE(rec.deleted);
    EXPECT_TRUE(rec.steps.empty());
    EXPECT_NE(log.find("[problem] Thread::Start: cannot create a thread"), std::string::npos) << log;
}

namespace
{
    // A thread that its owner keeps: Execute blocks reading a pipe until the test writes to
    // it (or for ever, when the test cancels it instead).
    class KeptThread : public qel::Thread
    {
    public:

        Record &rec;
        int fds[2];

        explicit KeptThread(Record &r) : rec(r) { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }

        ~KeptThread() override
        {
            close(fds[0]);
            close(fds[1]);
        }

        bool IsExitDelete() const override { return false; }
        void ProcEndThread() override { rec.Step("end"); }

        bool Execute() override
        {
            {
                const bool waited = Wait(0);
                std::lock_guard<std::mutex> guard(rec.lock);
                rec.wait_on_own_thread = waited;
            }

            rec.Step("execute");

            char byte;
            ssize_t n = read(fds[0], &byte, 1);
            (void)n;
            return false;
        }

        void Release() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
    };
}//namespace

TEST(Thread, WaitSeesTheEndAndTheObjectCanRunAgain)
{
    Record rec;
    KeptThread t(rec);

    EXPECT_TRUE(t.Wait(0));     // never started
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(rec.WaitFor([&] { return !rec.steps.empty(); }));

    EXPECT_FALSE(t.Start());    // still running
    EXPECT_FALSE(t.IsCurThread());
    EXPECT_FALSE(t.Wait(0));    // blocked in its read
    {
        std::lock_guard<std::mutex> guard(rec.lock);
        EXPECT_FALSE(rec.wait_on_own_thread);
    }

    t.Release();
    ASSERT_TRUE(t.Wait(30));
    EXPECT_FALSE(rec.deleted);

    ASSERT_TRUE(t.Start());
    t.Release();
    ASSERT_TRUE(t.Wait(-1));

    std::lock_guard<std::mutex> guard(rec.lock);
    EXPECT_EQ(rec.steps, (std::vector<std::string>{"execute", "end", "execute", "end"}));
}

TEST(Thread, CancelEndsABlockedThread)
{
    Record rec;
    KeptThread t(rec);

    EXPECT_FALSE(t.Cancel());   // nothing runs
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(rec.WaitFor([&] { return !rec.steps.empty(); }));

    t.Close();                  // cancels the read, waits for the end
    EXPECT_TRUE(t.Wait(0));
    EXPECT_FALSE(t.Cancel());

    std::lock_guard<std::mutex> guard(rec.lock);
    EXPECT_EQ(rec.steps, std::vector<std::string>{"execute"});  // a cancelled thread skips ProcEndThread
}

namespace
{
    // A thread that is never started, for calling the default hooks on.
    struct IdleThread : qel::Thread
    {
        bool Execute() override { return false; }
    };

    std::string Bytes(const IdleThread &t) { return std::string(reinterpret_cast<const char *>(&t), sizeof(t)); }
}//namespace

// The defaults that a worker keeps, which the engine calls: the thread goes on to Execute,
// nothing happens at its end, and the engine deletes the object once it has ended.
TEST(Thread, DefaultHooks)
{
    IdleThread t;
    EXPECT_TRUE(t.Thread::ProcStartThread());
    EXPECT_TRUE(t.Thread::IsExitDelete());

    const std::string before = Bytes(t);
    t.Thread::ProcEndThread();
    EXPECT_EQ(Bytes(t), before);    // not a byte of the object changed
}

#if defined(__GXX_ABI_VERSION)
// The engine's closed libraries call these operations through their slots. Slots 1 and 2 hold
// the destructor's two entries.
TEST(Thread, VirtualTableOrder)
{
    using T = qel::Thread;
    EXPECT_TRUE(SlotsAre({
        {Slot(&T::SetCancelState), 0, "SetCancelState"},
        {Slot(&T::Execute), 3, "Execute"},
        {Slot(&T::ProcStartThread), 4, "ProcStartThread"},
        {Slot(&T::ProcEndThread), 5, "ProcEndThread"},
        {Slot(&T::IsExitDelete), 6, "IsExitDelete"},
        {Slot(&T::Start), 7, "Start"},
        {Slot(&T::Close), 8, "Close"},
        {Slot(&T::IsCurThread), 9, "IsCurThread"},
        {Slot(&T::Cancel), 10, "Cancel"},
        {Slot(&T::Wait), 11, "Wait"},
    }));
}
#endif
