#include <qel/thread/Atomic.h>
#include <qel/type/Smart.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace
{
    // Runs body(0) .. body(threads - 1) on as many threads, released together once all are up.
    void RunTogether(int threads, const std::function<void(int)> &body)
    {
        std::atomic<int> waiting{threads};
        std::vector<std::thread> pool;

        for (int i = 0; i < threads; ++i)
            pool.emplace_back([&, i] {
                --waiting;
                while (waiting.load() > 0)
                    std::this_thread::yield();
                body(i);
            });

        for (std::thread &t : pool)
            t.join();
    }
}//namespace

TEST(Atom, OperatorsReturnTheDocumentedValue)
{
    qel::atom_int a;
    EXPECT_EQ(int(a), 0);

    EXPECT_EQ(a = 5, 5);
    EXPECT_EQ(a--, 5);      // the value before
    EXPECT_EQ(int(a), 4);
    EXPECT_EQ(++a, 5);      // the value after
    EXPECT_EQ(int(a), 5);
    EXPECT_EQ(a = 7, 7);
    EXPECT_EQ(int(a), 7);
}

namespace
{
    struct Counters
    {
        std::atomic<int> deleted{0};
        std::atomic<int> destroyed{0};
    };

    // A block that only counts what RefCount makes it do.
    struct Probe : qel::RefCount
    {
        Counters &c;

        explicit Probe(Counters &counters) : c(counters) {}
        ~Probe() override { ++c.destroyed; }

        void Delete() override { ++c.deleted; }
    };
}//namespace

TEST(RefCount, NewBlockAndTheLastRelease)
{
    Counters c;
    Probe *p = new Probe(c);

    EXPECT_EQ(int(p->count), 1);
    EXPECT_EQ(int(p->weak), 0);

    EXPECT_EQ(p->inc_ref(), 2);
    EXPECT_EQ(p->unref(), 1);
    EXPECT_EQ(c.deleted, 0);
    EXPECT_EQ(c.destroyed, 0);

    EXPECT_EQ(p->unref(), 0);       // p is gone now
    EXPECT_EQ(c.deleted, 1);
    EXPECT_EQ(c.destroyed, 1);
}

TEST(RefCount, AWeakReferenceKeepsTheBlockButNotTheObject)
{
    Counters c;
    Probe *p = new Probe(c);
    p->weak = 1;

    EXPECT_EQ(p->unref(), 0);
    EXPECT_EQ(c.deleted, 1);
    EXPECT_EQ(c.destroyed, 0);
    EXPECT_EQ(int(p->count), 0);
    EXPECT_EQ(int(p->weak), 1);

    delete p;
    EXPECT_EQ(c.destroyed, 1);
}

// Many threads give back the last references of one block at the same moment: exactly one of
// them sees the count run out, calls Delete() and frees the block; the others each see a
// different count left. Repeated so that the releases really overlap.
TEST(RefCount, ConcurrentLastReleasesDeleteOnce)
{
    const int threads = 8;
    const int rounds = 300;

    for (int round = 0; round < rounds; ++round)
    {
        Counters c;
        Probe *p = new Probe(c);

        for (int i = 1; i < threads; ++i)
            p->inc_ref();

        std::vector<int> left(threads, -1);
        RunTogether(threads, [&](int i) { left[i] = p->unref(); });

        ASSERT_EQ(c.deleted, 1) << "round " << round;
        ASSERT_EQ(c.destroyed, 1) << "round " << round;

        std::sort(left.begin(), left.end());
        for (int i = 0; i < threads; ++i)
            ASSERT_EQ(left[i], i) << "round " << round;
    }
}

namespace
{
    struct Counted
    {
        std::atomic<int> &destroyed;
        explicit Counted(std::atomic<int> &d) : destroyed(d) {}
        ~Counted() { ++destroyed; }
    };
}//namespace

// The same race through shared pointers: each thread destroys its own copy.
TEST(SharedPtr, CopiesReleasedOnManyThreadsDeleteTheObjectOnce)
{
    const int threads = 8;
    const int rounds = 300;

    for (int round = 0; round < rounds; ++round)
    {
        std::atomic<int> destroyed{0};
        std::vector<qel::SharedPtr<Counted> *> copies(threads);

        {
            qel::SharedPtr<Counted> origin;
            origin = new Counted(destroyed);

            for (auto &c : copies)
                c = new qel::SharedPtr<Counted>(origin);
        }
        ASSERT_EQ(destroyed, 0);

        RunTogether(threads, [&](int i) { delete copies[i]; });

        ASSERT_EQ(destroyed, 1) << "round " << round;
    }
}
