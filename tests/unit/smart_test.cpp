// The reference-counted block and the shared pointer over it, alone and on many threads at once.
#include <qel/type/Smart.h>

#include "support/AllocTrace.h"
#include "support/FieldOrder.h"
#include "support/VtableSlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <type_traits>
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

#if defined(__GXX_ABI_VERSION)
// The engine's closed libraries call a block's operations through their slots: the
// destructor's two entries in slots 0 and 1, then Delete and unref.
TEST(RefCount, VirtualTableOrder)
{
    static_assert(std::has_virtual_destructor<qel::RefCount>::value, "a block destroys itself through its destructor");

    using R = qel::RefCount;
    EXPECT_TRUE(SlotsAre({
        {Slot(&R::Delete), 2, "Delete"},
        {Slot(&R::unref), 3, "unref"},
    }));
}
#endif

using qel::SharedPtr;

namespace
{
    // Counts its own destructions.
    struct Obj
    {
        int &destroyed;
        explicit Obj(int &d) : destroyed(d) {}
        ~Obj() { ++destroyed; }
    };

    using Ptr = SharedPtr<Obj>;

    // Reaches the block of a pointer, which the pointer keeps protected.
    struct Peek : Ptr
    {
        static qel::SmartData<Obj> *Block(const Ptr &p) { return p.*(&Peek::sd); }
    };

    int Count(const Ptr &p) { return int(Peek::Block(p)->count); }
}//namespace

TEST(SharedPtr, EmptyPointer)
{
    Ptr p;
    EXPECT_FALSE(p.valid());
    EXPECT_EQ(p.operator->(), nullptr);
    EXPECT_EQ(Peek::Block(p), nullptr);

    EXPECT_EQ(p.set(nullptr), nullptr);
    EXPECT_FALSE(p.valid());
    EXPECT_EQ(Peek::Block(p), nullptr);

    p.unref();
    EXPECT_EQ(Peek::Block(p), nullptr);
}

TEST(SharedPtr, SetAdoptsAndSetNullReleases)
{
    int destroyed = 0;
    Obj *o = new Obj(destroyed);
    Ptr p;

    EXPECT_EQ(p.set(o), o);
    EXPECT_TRUE(p.valid());
    EXPECT_EQ(p.operator->(), o);
    EXPECT_EQ(Count(p), 1);
    EXPECT_EQ(int(Peek::Block(p)->weak), 0);

    EXPECT_EQ(p.set(nullptr), nullptr);
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(p.valid());
    EXPECT_EQ(Peek::Block(p), nullptr);
}

// On the sole holder, set gives the old object back, and so deletes it, before the new
// object's block is made.
TEST(SharedPtr, SetOnTheSoleHolderDeletesTheOldObjectFirst)
{
    int first_gone = 0, second_gone = 0;
    Obj *first = new Obj(first_gone);
    Obj *second = new Obj(second_gone);
    const auto first_addr = alloc_trace::Addr(first);
    Ptr p;
    p = first;

    {
        alloc_trace::Recorder rec;
        EXPECT_EQ(p = second, second);

        const int old_freed = rec.IndexOf(alloc_trace::Kind::Delete, first_addr);
        const int new_block = rec.IndexOfNew(sizeof(qel::SmartData<Obj>));
        ASSERT_NE(old_freed, -1);
        ASSERT_NE(new_block, -1);
        EXPECT_LT(old_freed, new_block);
    }

    EXPECT_EQ(first_gone, 1);
    EXPECT_EQ(second_gone, 0);
    EXPECT_EQ(p.operator->(), second);
    EXPECT_EQ(Count(p), 1);
}

TEST(SharedPtr, CopiesShareOneBlockUntilTheLastIsGone)
{
    int destroyed = 0;
    Ptr *b = new Ptr;
    b->set(new Obj(destroyed));

    Ptr *a = new Ptr;
    *a = *b;
    EXPECT_EQ(Peek::Block(*a), Peek::Block(*b));
    EXPECT_EQ(Count(*b), 2);

    delete a;
    EXPECT_EQ(Count(*b), 1);
    EXPECT_EQ(destroyed, 0);

    delete b;
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedPtr, AssignmentWithinOneBlockChangesNoCount)
{
    int destroyed = 0;
    Ptr a, b, e1, e2;
    a.set(new Obj(destroyed));
    b = a;

    Ptr &same = a;
    a = same;   // to itself
    EXPECT_EQ(Count(a), 2);
    a = b;      // from a pointer that already shares the block
    b = a;
    EXPECT_EQ(Count(a), 2);
    EXPECT_EQ(destroyed, 0);

    e1 = e2;    // empty to empty
    EXPECT_EQ(Peek::Block(e1), nullptr);
}

TEST(SharedPtr, AssigningAnEmptyPointerReleases)
{
    int destroyed = 0;
    Ptr a, b, empty;
    a.set(new Obj(destroyed));
    b = a;

    b = empty;
    EXPECT_EQ(Peek::Block(b), nullptr);
    EXPECT_EQ(Count(a), 1);
    EXPECT_EQ(destroyed, 0);

    a = empty;      // the last reference
    EXPECT_EQ(Peek::Block(a), nullptr);
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedPtr, UnrefLeavesThePointerEmpty)
{
    int destroyed = 0;
    Ptr a, b;
    a.set(new Obj(destroyed));
    b = a;

    b.unref();
    EXPECT_EQ(Peek::Block(b), nullptr);
    EXPECT_EQ(Count(a), 1);

    a.unref();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Peek::Block(a), nullptr);
}

// A block whose object is already released: the base asks only for a block, the shared
// pointer also for the object, through either type. Delete() twice deletes the object once.
TEST(SharedPtr, ValidityOfABlockWithoutItsObject)
{
    int destroyed = 0;
    Ptr p;
    p.set(new Obj(destroyed));

    qel::SmartData<Obj> *block = Peek::Block(p);
    block->Delete();
    block->Delete();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(block->data, nullptr);

    const qel::_Smart<qel::SmartData<Obj>, Obj> &base = p;
    EXPECT_FALSE(p.valid());
    EXPECT_FALSE(base.valid());
    EXPECT_TRUE(base._Smart::valid());
    EXPECT_EQ(p.operator->(), nullptr);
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

// The engine's closed libraries compile against a block's layout: RefCount's strong count and
// weak count, then SmartData's object.
TEST(SmartData, FieldOrder)
{
    qel::SmartData<Obj> block(nullptr);

    EXPECT_TRUE(FieldsRise(&block, {
        {&block.count, "count"},
        {&block.weak, "weak"},
        {&block.data, "data"},
    }));
}

#if defined(__GXX_ABI_VERSION)
// A block's table is RefCount's: the destructor's two entries in slots 0 and 1, then Delete and
// unref, and nothing after them.
TEST(SmartData, VirtualTableOrder)
{
    using SD = qel::SmartData<Obj>;
    EXPECT_TRUE(SlotsAre({
        {Slot(&SD::Delete), 2, "Delete"},
        {Slot(&SD::unref), 3, "unref"},
        {SlotCount<SD>(), 4, "a derived class's first virtual"},
    }));
}

// The engine's closed libraries call a pointer's operations through their slots: the
// destructor's two entries in slots 0 and 1, then valid, and nothing after it; the shared
// pointer overrides both in place.
TEST(SharedPtr, VirtualTableOrder)
{
    using Base = qel::_Smart<qel::SmartData<Obj>, Obj>;
    static_assert(std::has_virtual_destructor<Base>::value, "a pointer is destroyed through its destructor");

    EXPECT_TRUE(SlotsAre({
        {Slot(&Base::valid), 2, "_Smart::valid"},
        {SlotCount<Base>(), 3, "a class derived from _Smart: its first virtual"},
        {Slot(&Ptr::valid), 2, "SharedPtr::valid"},
        {SlotCount<Ptr>(), 3, "a class derived from SharedPtr: its first virtual"},
    }));
}
#endif
