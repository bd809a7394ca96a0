// The lists when the allocator refuses a block, and when resizing moves the block under a
// value that was taken from it.
#include "support/ListSupport.h"

#include <qel/type/StringList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <malloc.h>

using qel::List;

namespace
{
    enum class Blocks { pass, refuse, move };
    Blocks blocks = Blocks::pass;

    size_t last_alignment = 0;      // asked of the wrapped memalign by its latest call

    // Sets how the wrapped allocator behaves while it lives.
    struct AllocatorMode
    {
        explicit AllocatorMode(Blocks mode) { blocks = mode; }
        ~AllocatorMode() { blocks = Blocks::pass; }
    };
}//namespace

extern "C" void *__real_memalign(size_t alignment, size_t size);
extern "C" void *__real_realloc(void *ptr, size_t size);

extern "C" void *__wrap_memalign(size_t alignment, size_t size)
{
    last_alignment = alignment;
    return blocks == Blocks::refuse ? nullptr : __real_memalign(alignment, size);
}

// In `move` mode every resize goes to a new block, and the old one is scribbled over before
// it is freed, so that a value read from it afterwards is plainly wrong.
extern "C" void *__wrap_realloc(void *ptr, size_t size)
{
    if (blocks == Blocks::refuse)
        return nullptr;

    if (blocks != Blocks::move || !ptr)
        return __real_realloc(ptr, size);

    void *moved = __real_memalign(16, size);

    if (moved)
    {
        const size_t old_size = malloc_usable_size(ptr);
        memcpy(moved, ptr, std::min(old_size, size));
        memset(ptr, '#', old_size);
        free(ptr);
    }

    return moved;
}

TEST(ListAllocation, RefusedBlockLeavesTheListAsItWas)
{
    struct Case
    {
        const char *what;
        const char *start;
        std::function<void(Letters &)> op;
        const char *left = nullptr;     // the elements afterwards, when not `start`
    };

    const Case cases[] = {
        {"Add(X), first block", "", [](Letters &l) { l.Add('X'); }},
        {"Add(), first block", "", [](Letters &l) { l.Add(); }},
        {"Add(XYZ, 3), first block", "", [](Letters &l) { l.Add("XYZ", 3); }},
        {"Malloc(4), first block", "", [](Letters &l) { l.Malloc(4); }},
        {"SetCount(2), first block", "", [](Letters &l) { l.SetCount(2); }},
        {"Insert(0, X), first block", "", [](Letters &l) { l.Insert(0, 'X'); }},
        {"Add(X)", "ABCD", [](Letters &l) { l.Add('X'); }},
        {"Add(X), room left", "ABC", [](Letters &l) { l.Add('X'); }},
        {"Add()", "ABCD", [](Letters &l) { l.Add(); }},
        {"Add(X, 3)", "ABCD", [](Letters &l) { l.Add('X', 3); }},
        {"Add(XYZ, 3)", "ABCD", [](Letters &l) { l.Add("XYZ", 3); }},
        {"Insert(1, X)", "ABCD", [](Letters &l) { l.Insert(1, 'X'); }},
        {"Malloc(9)", "ABCD", [](Letters &l) { l.Malloc(9); }},
        {"SetCount(9)", "ABCD", [](Letters &l) { l.SetCount(9); }},
        {"= list", "ABCD", [](Letters &l) { Letters big; big.Add("PQRSTUVWX", 9); AllocatorMode m(Blocks::refuse); l = big; }},
        // This assignment empties the list before it resizes: the block stays.
        {"= values", "ABCD", [](Letters &l) { l = {'P', 'Q', 'R', 'S', 'T'}; }, ""},
    };

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        Letters list;
        Fill(list, c.start);
        char *const block = list.items;
        const int capacity = list.max_count;
        bool refused = false;

        {
            AllocatorMode mode(Blocks::refuse);

            try
            {
                c.op(list);
            }
            catch (const std::bad_alloc &)
            {
                refused = true;
            }
        }

        EXPECT_TRUE(refused);
        EXPECT_EQ(Text(list), c.left ? c.left : c.start);
        EXPECT_EQ(list.items, block);
        EXPECT_EQ(list.max_count, capacity);
    }
}

TEST(ListAllocation, RefusedBlockInAnOwningList)
{
    using Owned = Open<qel::ObjectList<qel::OSString>>;
    Owned list;
    list.Add(new qel::OSString("a"));
    list.Add(new qel::OSString("b"));
    list.Add(new qel::OSString("c"));
    qel::OSString *const kept = list[0];

    AllocatorMode mode(Blocks::refuse);

    // Growing: nothing changes.
    EXPECT_THROW(static_cast<List<qel::OSString *> &>(list).SetCount(9), std::bad_alloc);
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.max_count, 4);

    // Shrinking deletes the surplus first; the list then keeps its larger block.
    EXPECT_THROW(static_cast<List<qel::OSString *> &>(list).SetCount(1), std::bad_alloc);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(list.max_count, 4);
    EXPECT_EQ(list[0], kept);

    // The string list's own copy is released when the append fails.
    qel::OSStringList strings;
    EXPECT_THROW(strings.Add(qel::OSString("arg")), std::bad_alloc);
    EXPECT_EQ(strings.GetCount(), 0);
}

// A value taken from the list's own block is read before the block moves.
TEST(ListAllocation, ValueFromTheOwnBlock)
{
    struct Case
    {
        const char *what;
        const char *start;                      // fills its block, so that the next append resizes
        std::function<void(Letters &)> op;
        const char *text;
    };

    const Case cases[] = {
        {"Add(list[0])", "ABCD", [](Letters &l) { l.Add(l[0]); }, "ABCDA"},
        {"Add(list[3], 2)", "ABCD", [](Letters &l) { l.Add(l[3], 2); }, "ABCDDD"},
        {"Add(items, count)", "ABCD", [](Letters &l) { l.Add(l.items, l.count); }, "ABCDABCD"},
        {"Add(items + 1, 2)", "ABCD", [](Letters &l) { l.Add(l.items + 1, 2); }, "ABCDBC"},
        {"Add(unused tail) after Malloc(16)", "AB", [](Letters &l) { l.Malloc(16); l.items[9] = 'Z'; l.Add(l.items + 9, 1); }, "ABZ"},
        {"Insert(1, list[3])", "ABCD", [](Letters &l) { l.Insert(1, l[3]); }, "ADBCD"},
        {"Insert(9, list[0])", "ABCD", [](Letters &l) { l.Insert(9, l[0]); }, "ABCDA"},
        {"+= list[2]", "ABCD", [](Letters &l) { l += l[2]; }, "ABCDC"},
    };

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        Letters list;
        Fill(list, c.start);

        {
            AllocatorMode mode(Blocks::move);
            c.op(list);
        }

        EXPECT_EQ(Text(list), c.text);
    }
}

// The engine's closed libraries rely on the alignment of a list's storage block: 16 bytes.
TEST(ListAllocation, BlockIsAlignedTo16Bytes)
{
    Letters l;
    l.Add('X');
    EXPECT_EQ(last_alignment, 16u);
}
