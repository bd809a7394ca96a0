// The array list's storage and access: capacities, counts, element access and its log line.
#include "support/FieldOrder.h"
#include "support/ListSupport.h"
#include "support/StderrCapture.h"
#include "support/VtableSlot.h"

#include <qel/type/BaseString.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

using qel::List;

namespace
{
    // One operation on a list of letters and the state it must leave.
    struct Step
    {
        const char *what;
        std::function<int(Letters &)> op;   // returns the operation's result, 0 when it has none
        int result;
        int count;
        int max_count;
        const char *text;                   // the elements afterwards; null: not checked
    };

    // The steps run in order on one list, each starting from the state the previous step left.
    struct Script
    {
        const char *name;
        const char *start;                  // appended one letter at a time
        std::vector<Step> steps;
    };

    // Fills a list from start, then runs each step and checks its result, count and capacity, and
    // the letters whenever the step gives them.
    void RunScript(const Script &script)
    {
        SCOPED_TRACE(script.name);
        Letters list;
        Fill(list, script.start);

        for (const Step &step : script.steps)
        {
            SCOPED_TRACE(step.what);
            EXPECT_EQ(step.op(list), step.result);
            EXPECT_EQ(list.count, step.count);
            EXPECT_EQ(list.max_count, step.max_count);

            // Null after a SetCount that raises the count: the step gives no letters, so only
            // count and capacity are checked.
            if (step.text)
            {
                EXPECT_EQ(Text(list), step.text);
            }
        }
    }
}//namespace

// A new list owns no block; Begin and End report false and leave out as it was.
TEST(ListStorage, NewListHasNoStorage)
{
    Letters list;
    char out = '?';

    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.max_count, 0);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_FALSE(list.Begin(out));
    EXPECT_FALSE(list.End(out));
    EXPECT_EQ(out, '?');
}

// Single appends return the new index and grow the block through 1, 2, 4 and 8. An array append
// rounds the new count up to a power of two (3 to 4, 6 to 8) and can even shrink the block: after
// Malloc(9) gave 16, appending one to AB needs 3, which rounds to 4, so the block drops to 4. For
// one value, a count of 0 or below returns -1. An empty array append returns the current count,
// and on a new list it still makes a block of 1. Malloc rounds up (5 to 8) and never lowers the
// capacity.
TEST(ListStorage, CapacitySequences)
{
    const Script scripts[] = {
        {"single appends double the block", "", {
            {"Add(A)", [](Letters &l) { return l.Add('A'); }, 0, 1, 1, "A"},
            {"Add(B)", [](Letters &l) { return l.Add('B'); }, 1, 2, 2, "AB"},
            {"Add(C)", [](Letters &l) { return l.Add('C'); }, 2, 3, 4, "ABC"},
            {"Add(D)", [](Letters &l) { return l.Add('D'); }, 3, 4, 4, "ABCD"},
            {"Add(E)", [](Letters &l) { return l.Add('E'); }, 4, 5, 8, "ABCDE"},
        }},
        {"array appends round up to a power of two", "", {
            {"Add(XYZ, 3)", [](Letters &l) { return l.Add("XYZ", 3); }, 0, 3, 4, "XYZ"},
            {"Add(XYZ, 3)", [](Letters &l) { return l.Add("XYZ", 3); }, 3, 6, 8, "XYZXYZ"},
        }},
        {"n copies of one value", "AB", {
            {"Add(X, 3)", [](Letters &l) { return l.Add('X', 3); }, 2, 5, 8, "ABXXX"},
        }},
        {"bad counts change nothing", "AB", {
            {"Add(X, 0)", [](Letters &l) { return l.Add('X', 0); }, -1, 2, 2, "AB"},
            {"Add(X, -1)", [](Letters &l) { return l.Add('X', -1); }, -1, 2, 2, "AB"},
            {"Add(XYZ, 0)", [](Letters &l) { return l.Add("XYZ", 0); }, 2, 2, 2, "AB"},
            {"Add(XYZ, -1)", [](Letters &l) { return l.Add("XYZ", -1); }, -1, 2, 2, "AB"},
        }},
        {"an empty array append on a new list starts a block of one", "", {
            {"Add(XYZ, 0)", [](Letters &l) { return l.Add("XYZ", 0); }, 0, 0, 1, ""},
        }},
        {"an array append can shrink the block", "AB", {
            {"Malloc(9)", [](Letters &l) { l.Malloc(9); return 0; }, 0, 2, 16, "AB"},
            {"Add(X, 1)", [](Letters &l) { return l.Add("X", 1); }, 2, 3, 4, "ABX"},
        }},
        {"Malloc only ever raises the capacity", "", {
            {"Malloc(5)", [](Letters &l) { l.Malloc(5); return 0; }, 0, 0, 8, ""},
            {"Malloc(8)", [](Letters &l) { l.Malloc(8); return 0; }, 0, 0, 8, ""},
            {"Malloc(3)", [](Letters &l) { l.Malloc(3); return 0; }, 0, 0, 8, ""},
            {"Malloc(0)", [](Letters &l) { l.Malloc(0); return 0; }, 0, 0, 8, ""},
            {"Malloc(9)", [](Letters &l) { l.Malloc(9); return 0; }, 0, 0, 16, ""},
        }},
        {"SetCount keeps the block when it lowers the count", "", {
            {"SetCount(5)", [](Letters &l) { l.SetCount(5); return 0; }, 0, 5, 8, nullptr},
            {"SetCount(2)", [](Letters &l) { l.SetCount(2); return 0; }, 0, 2, 8, nullptr},
            {"SetCount(-3)", [](Letters &l) { l.SetCount(-3); return 0; }, 0, 0, 8, ""},
            {"SetCount(4)", [](Letters &l) { l.SetCount(4); return 0; }, 0, 4, 8, nullptr},
            {"SetCount(0)", [](Letters &l) { l.SetCount(0); return 0; }, 0, 0, 8, ""},
        }},
        {"ClearData keeps the block", "ABC", {
            {"ClearData()", [](Letters &l) { l.ClearData(); return 0; }, 0, 0, 4, ""},
            {"Add(X)", [](Letters &l) { return l.Add('X'); }, 0, 1, 4, "X"},
        }},
        {"Clear starts again from a block of one", "ABC", {
            {"Clear()", [](Letters &l) { l.Clear(); return 0; }, 0, 0, 0, ""},
            {"Add(X)", [](Letters &l) { return l.Add('X'); }, 0, 1, 1, "X"},
        }},
        {"operator+= and operator<< append", "AB", {
            {"+= X", [](Letters &l) { l += 'X'; return 0; }, 0, 3, 4, "ABX"},
            {"<< Y", [](Letters &l) { l << 'Y'; return 0; }, 0, 4, 4, "ABXY"},
        }},
    };

    // Each script builds its own list, so capacities do not carry over between scripts.
    for (const Script &script : scripts)
        RunScript(script);
}

// The argumentless Add grows the list by one and returns where the new element lives, for the
// caller to fill.
TEST(ListStorage, AddWithoutValueReturnsTheNewPosition)
{
    Letters list;
    char *p = list.Add();

    EXPECT_EQ(p, list.items);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(list.max_count, 1);

    *p = 'A';
    // The block grows from 1 to 2 here, so q is measured against items as it stands after the
    // append.
    char *const q = list.Add();
    EXPECT_EQ(q, list.items + 1);
    EXPECT_EQ(list.max_count, 2);
}

// All three ways of emptying keep the block of 8 that five appends made; only Clear frees it.
TEST(ListStorage, EmptyingKeepsTheBlockWhereItShould)
{
    const std::function<void(Letters &)> ops[] = {
        [](Letters &l) { l.SetCount(0); },
        [](Letters &l) { l.SetCount(-3); },
        [](Letters &l) { l.ClearData(); },
    };

    for (const auto &op : ops)
    {
        Letters list;
        Fill(list, "ABCDE");
        char *const block = list.items;

        op(list);
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(list.items, block);
        EXPECT_EQ(list.max_count, 8);

        list.Clear();
        EXPECT_EQ(list.items, nullptr);
        EXPECT_EQ(list.max_count, 0);
    }
}

// SetCount with the current count stops there. A rise goes on through Malloc and a negative count
// through ClearData, all by virtual calls. The append operators go through the virtual Add.
TEST(ListStorage, SetCountCallsThroughTheVirtualTable)
{
    Recording list;

    list.SetCount(0);
    EXPECT_EQ(list.calls, "SetCount");      // the current count: nothing else runs

    list.calls.clear();
    list.SetCount(3);
    EXPECT_EQ(list.calls, "SetCount Malloc");

    list.calls.clear();
    list.SetCount(3);
    EXPECT_EQ(list.calls, "SetCount");

    list.calls.clear();
    list.SetCount(-1);
    EXPECT_EQ(list.calls, "SetCount ClearData");

    list.calls.clear();
    list += 'A';
    list << 'B';
    EXPECT_EQ(list.calls, "Add Add");
}

TEST(ListAccess, BeginEndAndIndex)
{
    Letters list;
    Fill(list, "ABC");
    char out = '?';

    EXPECT_TRUE(list.Begin(out));
    EXPECT_EQ(out, 'A');
    EXPECT_TRUE(list.End(out));
    EXPECT_EQ(out, 'C');

    // operator[] returns a reference, so a write through it changes the list.
    EXPECT_EQ(list[1], 'B');
    list[1] = 'X';
    EXPECT_EQ(Text(list), "AXC");

    list.ClearData();
    out = '?';
    EXPECT_FALSE(list.Begin(out));
    EXPECT_FALSE(list.End(out));
    EXPECT_EQ(out, '?');
}

// An index outside 0..count-1 logs a line with the index and the count and returns a reference to
// a null item. The address comparison with another list's bad access shows that this item is
// shared by lists of the same element type. The list itself is not grown.
TEST(ListAccess, BadIndexLogsAndReturnsTheNullItem)
{
    struct Case
    {
        const char *start;
        int index;
        const char *line;
    };

    const Case cases[] = {
        {"", 0, "[error] List<>::operator(index=0) error,DataCount=0\n"},
        {"ABC", 3, "[error] List<>::operator(index=3) error,DataCount=3\n"},
        {"ABC", -1, "[error] List<>::operator(index=-1) error,DataCount=3\n"},
        {"AB", INT_MIN, "[error] List<>::operator(index=-2147483648) error,DataCount=2\n"},
    };

    List<const char *> other;   // another list of the same element type
    // The bad access on other is made with its log silenced; only the address of the item it
    // returns is kept.
    const char *&shared_null = [&]() -> const char *& {
        StderrCapture quiet;
        return other[0];
    }();

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.line);
        List<const char *> list;

        for (const char *p = c.start; *p; p++)
            list.Add(p);

        StderrCapture capture;
        const char *&item = list[c.index];
        const std::string logged = capture.Take();

        EXPECT_EQ(logged, c.line);
        EXPECT_EQ(item, nullptr);
        EXPECT_EQ(&item, &shared_null);
        // The count is unchanged: a bad index never adds an element.
        EXPECT_EQ(list.GetCount(), static_cast<int>(strlen(c.start)));
    }
}

// Each request above max_capacity (2^30 by the case names) is refused with bad_alloc before
// anything changes. Add(X, 2^30 - 1) on two letters asks for 2^30 + 1. Add(run, INT_MAX - 1) on
// two letters passes INT_MAX, which an int sum would wrap to a negative count.
TEST(ListStorage, CapacityPastTheLimitIsRefused)
{
    struct Case
    {
        const char *what;
        std::function<void(Letters &)> op;
    };

    static const char run[] = "XYZ";
    const Case cases[] = {
        {"Malloc(2^30 + 1)", [](Letters &l) { l.Malloc(List<char>::max_capacity + 1); }},
        {"Malloc(INT_MAX)", [](Letters &l) { l.Malloc(INT_MAX); }},
        {"SetCount(INT_MAX)", [](Letters &l) { l.SetCount(INT_MAX); }},
        {"Add(X, INT_MAX)", [](Letters &l) { l.Add('X', INT_MAX); }},
        {"Add(X, 2^30 - 1)", [](Letters &l) { l.Add('X', List<char>::max_capacity - 1); }},
        {"Add(run, INT_MAX - 1)", [](Letters &l) { l.Add(run, INT_MAX - 1); }},
    };

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        Letters list;
        Fill(list, "AB");
        char *const block = list.items;

        EXPECT_THROW(c.op(list), std::bad_alloc);
        EXPECT_EQ(Text(list), "AB");
        EXPECT_EQ(list.max_count, 2);
        EXPECT_EQ(list.items, block);
    }
}

TEST(ListStorage, FullListRefusesOneMore)
{
    // A list that claims the largest capacity and is full; the refusal comes before any
    // element is touched, so a small real block stands in for the 2^30 elements.
    const std::function<void(Letters &)> ops[] = {
        [](Letters &l) { l.Add('X'); },
        [](Letters &l) { l.Add(); },
        [](Letters &l) { l.Insert(0, 'X'); },
    };

    for (const auto &op : ops)
    {
        Letters list;
        Fill(list, "A");
        // Set by hand to claim a full block of max_capacity, so one more element would pass the
        // limit.
        list.count = list.max_count = List<char>::max_capacity;

        EXPECT_THROW(op(list), std::bad_alloc);
        EXPECT_EQ(list.count, List<char>::max_capacity);
        EXPECT_EQ(list.max_count, List<char>::max_capacity);
        EXPECT_EQ(list.items[0], 'A');

        // Restores the real values so that the rest of the list's life works on its one-element
        // block.
        list.count = list.max_count = 1;
    }
}

TEST(ListStorage, CopyIsIndependent)
{
    Letters source;
    Fill(source, "ABCDE");

    // The copy takes a block of its own, sized as appends would size it (5 elements give 8).
    Open<List<char>> copy(source);
    EXPECT_EQ(Text(copy), "ABCDE");
    EXPECT_NE(copy.items, source.items);
    EXPECT_EQ(copy.max_count, 8);

    copy[0] = 'X';
    EXPECT_EQ(Text(source), "ABCDE");

    const List<char> from_values{'P', 'Q', 'R'};
    EXPECT_EQ(Text(from_values), "PQR");
}

// The list holds the same pointer twice; destroying it frees only its block and leaves text
// intact, so no element is deleted, once or twice.
TEST(ListStorage, DestroyingReleasesOnlyTheBlock)
{
    qel::OSString text("kept");
    {
        List<qel::OSString *> list;
        list.Add(&text);
        list.Add(&text);
    }
    EXPECT_STREQ(text.c_str(), "kept");
}

// The engine's closed libraries compile against the list's field order, here in the system's
// own instance.
TEST(ListStorage, FieldOrder)
{
    Open<List<qel::OSString *>> list;

    EXPECT_TRUE(FieldsRise(&list, {
        {&list.count, "count"},
        {&list.max_count, "max_count"},
        {&list.items, "items"},
    }));
}

#if defined(__GXX_ABI_VERSION)
TEST(ListStorage, VirtualTableOrder)
{
    // The engine's closed libraries call these operations through their slots.
    using L = List<char>;
    // Slots 0 and 1 hold the two destructor entries.
    const long slots[] = {
        Slot(&L::SetCount),
        Slot(&L::Malloc),
        Slot(static_cast<char *(L::*)()>(&L::Add)),
        Slot(static_cast<int (L::*)(const char &)>(&L::Add)),
        Slot(static_cast<int (L::*)(const char &, int)>(&L::Add)),
        Slot(static_cast<int (L::*)(const char *, int)>(&L::Add)),
        Slot(&L::Clear),
        Slot(&L::ClearData),
        Slot(&L::Find),
        Slot(static_cast<bool (L::*)(int)>(&L::Delete)),
        Slot(static_cast<bool (L::*)(int, int)>(&L::Delete)),
        Slot(&L::DeleteMove),
        Slot(static_cast<bool (L::*)(const char &)>(&L::DeleteByData)),
        Slot(static_cast<void (L::*)(const char *, int)>(&L::DeleteByData)),
        Slot(&L::Exchange),
        Slot(&L::Insert),
        Slot(&L::Move),
        Slot(static_cast<void (L::*)(const L &)>(&L::operator=)),
        Slot(static_cast<void (L::*)(const std::initializer_list<char> &)>(&L::operator=)),
        Slot(&L::operator+=),
        Slot(&L::operator<<),
        Slot(&L::operator-=),
        Slot(&L::operator[]),
        Slot(&L::Begin),
        Slot(&L::End),
    };

    // Operation i must sit in slot i + 2, past the two destructor entries: SetCount in slot 2, and
    // End, the 25th, in slot 26.
    for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); i++)
        EXPECT_EQ(slots[i], static_cast<long>(i) + 2) << "operation " << i;
}
#endif
