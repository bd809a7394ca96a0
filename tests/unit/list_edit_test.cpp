// The array list's editing: search, removal, exchange, insertion, move and assignment.
#include "support/ListSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

using qel::List;

namespace
{
    // One edit case: the list is rebuilt from start for each case, so no case sees another's
    // changes.
    struct Edit
    {
        const char *what;
        const char *start;                  // appended one letter at a time
        std::function<int(Letters &)> op;   // the operation's result; 0 when it has none
        // Compared with what op returns; Bool turns the removals' true and false into 1 and 0 so
        // they fit this field.
        int result;
        const char *text;                   // the elements afterwards
    };

    // For each edit, builds a fresh list, runs op and checks its result and the letters left. With
    // block_stays set it also requires items and max_count to be what they were before op, which
    // proves the edit neither reallocated nor shrank the block. Callers whose edits may grow the
    // list pass false.
    void RunEdits(const Edit *edits, size_t n, bool block_stays)
    {
        for (size_t i = 0; i < n; i++)
        {
            const Edit &e = edits[i];
            SCOPED_TRACE(e.what);
            Letters list;
            Fill(list, e.start);
            // Taken before op, so that a reallocation inside it shows up as a changed pointer.
            char *const block = list.items;
            const int capacity = list.max_count;

            EXPECT_EQ(e.op(list), e.result);
            EXPECT_EQ(Text(list), e.text);

            if (block_stays)
            {
                EXPECT_EQ(list.items, block);
                EXPECT_EQ(list.max_count, capacity);
            }
        }
    }

    int Bool(bool b) { return b ? 1 : 0; }
}//namespace

TEST(ListEdit, FindSearchesFromTheEnd)
{
    Letters list;
    EXPECT_EQ(list.Find('A'), -1);      // no storage yet

    Fill(list, "ABCBE");
    // B sits at 1 and at 3; the later index wins, so Find returns the last match, not the first.
    EXPECT_EQ(list.Find('B'), 3);
    EXPECT_EQ(list.Find('E'), 4);
    EXPECT_EQ(list.Find('A'), 0);
    EXPECT_EQ(list.Find('Z'), -1);
}

// Removals, exchanges and moves never touch the block.
TEST(ListEdit, RemovalsExchangesAndMoves)
{
    static const char AA[] = {'A', 'A'};
    static const char AZ[] = {'A', 'Z'};

    // Delete(i) moves the last element into the gap (ABCDE to AECD), while DeleteMove shifts the
    // tail and keeps the order. Delete(start, n) keeps only the part of start..start+n-1 that lies
    // inside the list: (-2, 3) covers -2..0 and removes A alone, while (-5, 3) ends at -3 and
    // removes nothing. INT_MAX counts must not wrap: (1, INT_MAX) leaves A, and (INT_MIN, INT_MAX)
    // ends at -2, before the list, so it returns 0. DeleteByData of A, Z on ABC removes A, lets C
    // fill its place and skips Z, leaving CB.
    const Edit edits[] = {
        {"Delete(1): the last fills the gap", "ABCDE", [](Letters &l) { return Bool(l.Delete(1)); }, 1, "AECD"},
        {"Delete(4): the last", "ABCDE", [](Letters &l) { return Bool(l.Delete(4)); }, 1, "ABCD"},
        {"Delete(5)", "ABCDE", [](Letters &l) { return Bool(l.Delete(5)); }, 0, "ABCDE"},
        {"Delete(-1)", "ABCDE", [](Letters &l) { return Bool(l.Delete(-1)); }, 0, "ABCDE"},
        {"Delete(0) on an empty list", "", [](Letters &l) { return Bool(l.Delete(0)); }, 0, ""},
        {"DeleteMove(1) keeps the order", "ABCDE", [](Letters &l) { return Bool(l.DeleteMove(1)); }, 1, "ACDE"},
        {"DeleteMove(4)", "ABCDE", [](Letters &l) { return Bool(l.DeleteMove(4)); }, 1, "ABCD"},
        {"DeleteMove(5)", "ABCDE", [](Letters &l) { return Bool(l.DeleteMove(5)); }, 0, "ABCDE"},
        {"DeleteMove(-1)", "ABCDE", [](Letters &l) { return Bool(l.DeleteMove(-1)); }, 0, "ABCDE"},

        {"Delete(1, 2)", "ABCDE", [](Letters &l) { return Bool(l.Delete(1, 2)); }, 1, "ADE"},
        {"Delete(3, 10) is cut at the end", "ABCDE", [](Letters &l) { return Bool(l.Delete(3, 10)); }, 1, "ABC"},
        {"Delete(-2, 3) is cut at the start", "ABCDE", [](Letters &l) { return Bool(l.Delete(-2, 3)); }, 1, "BCDE"},
        {"Delete(-5, 3) lies before the list", "ABCDE", [](Letters &l) { return Bool(l.Delete(-5, 3)); }, 0, "ABCDE"},
        {"Delete(5, 1) lies after it", "ABCDE", [](Letters &l) { return Bool(l.Delete(5, 1)); }, 0, "ABCDE"},
        {"Delete(2, 0)", "ABCDE", [](Letters &l) { return Bool(l.Delete(2, 0)); }, 0, "ABCDE"},
        {"Delete(1, INT_MAX)", "ABCDE", [](Letters &l) { return Bool(l.Delete(1, INT_MAX)); }, 1, "A"},
        {"Delete(4, INT_MAX)", "ABCDE", [](Letters &l) { return Bool(l.Delete(4, INT_MAX)); }, 1, "ABCD"},
        {"Delete(-3, INT_MAX)", "ABCDE", [](Letters &l) { return Bool(l.Delete(-3, INT_MAX)); }, 1, ""},
        {"Delete(INT_MIN, INT_MAX)", "ABCDE", [](Letters &l) { return Bool(l.Delete(INT_MIN, INT_MAX)); }, 0, "ABCDE"},
        {"Delete(-1, INT_MIN)", "ABCDE", [](Letters &l) { return Bool(l.Delete(-1, INT_MIN)); }, 0, "ABCDE"},

        {"DeleteByData(A): the last A goes", "ABAC", [](Letters &l) { return Bool(l.DeleteByData('A')); }, 1, "ABC"},
        {"DeleteByData(Z)", "ABAC", [](Letters &l) { return Bool(l.DeleteByData('Z')); }, 0, "ABAC"},
        {"DeleteByData(A A, 2)", "AAB", [](Letters &l) { l.DeleteByData(AA, 2); return 0; }, 0, "B"},
        {"DeleteByData(A Z, 2) skips Z", "ABC", [](Letters &l) { l.DeleteByData(AZ, 2); return 0; }, 0, "CB"},
        {"DeleteByData(A A, 0)", "AAB", [](Letters &l) { l.DeleteByData(AA, 0); return 0; }, 0, "AAB"},
        {"DeleteByData(A A, -1) is refused", "AAB", [](Letters &l) { l.DeleteByData(AA, -1); return 0; }, 0, "AAB"},
        {"DeleteByData(null, 2) is refused", "AAB", [](Letters &l) { l.DeleteByData(nullptr, 2); return 0; }, 0, "AAB"},
        {"-= A", "ABAC", [](Letters &l) { l -= 'A'; return 0; }, 0, "ABC"},

        {"Exchange(1, 3)", "ABCDE", [](Letters &l) { l.Exchange(1, 3); return 0; }, 0, "ADCBE"},
        {"Exchange(2, 2)", "ABCDE", [](Letters &l) { l.Exchange(2, 2); return 0; }, 0, "ABCDE"},
        {"Exchange(-1, 2) is refused", "ABCDE", [](Letters &l) { l.Exchange(-1, 2); return 0; }, 0, "ABCDE"},
        {"Exchange(1, 5) is refused", "ABCDE", [](Letters &l) { l.Exchange(1, 5); return 0; }, 0, "ABCDE"},
        {"Exchange(0, 0) on an empty list", "", [](Letters &l) { l.Exchange(0, 0); return 0; }, 0, ""},

        {"Move(1, 3)", "ABCDE", [](Letters &l) { l.Move(1, 3); return 0; }, 0, "ACDBE"},
        {"Move(3, 1)", "ABCDE", [](Letters &l) { l.Move(3, 1); return 0; }, 0, "ADBCE"},
        {"Move(0, 2)", "ABCDE", [](Letters &l) { l.Move(0, 2); return 0; }, 0, "BCADE"},
        {"Move(2, -1) clamps to 0", "ABCDE", [](Letters &l) { l.Move(2, -1); return 0; }, 0, "CABDE"},
        {"Move(1, 99) clamps to the end", "ABCDE", [](Letters &l) { l.Move(1, 99); return 0; }, 0, "ACDEB"},
        {"Move(4, 99)", "ABCDE", [](Letters &l) { l.Move(4, 99); return 0; }, 0, "ABCDE"},
        {"Move(5, 0)", "ABCDE", [](Letters &l) { l.Move(5, 0); return 0; }, 0, "ABCDE"},
        {"Move(-1, 2)", "ABCDE", [](Letters &l) { l.Move(-1, 2); return 0; }, 0, "ABCDE"},
    };

    // true: every edit here must leave the same block and capacity, even when it removes elements.
    RunEdits(edits, sizeof(edits) / sizeof(edits[0]), true);
}

// Each op returns max_count so that the growth is checked. Five appends leave a block of 8, so a
// sixth element fits. A full block of 8 doubles to 16, and a full block of 2 doubles to 4. An
// index below 0 clamps to the front, and one at or past the count appends.
TEST(ListEdit, InsertClampsAndGrows)
{
    const Edit edits[] = {
        {"Insert(-3, X)", "ABCDE", [](Letters &l) { l.Insert(-3, 'X'); return l.max_count; }, 8, "XABCDE"},
        {"Insert(2, X)", "ABCDE", [](Letters &l) { l.Insert(2, 'X'); return l.max_count; }, 8, "ABXCDE"},
        {"Insert(5, X) appends", "ABCDE", [](Letters &l) { l.Insert(5, 'X'); return l.max_count; }, 8, "ABCDEX"},
        {"Insert(99, X) appends", "ABCDE", [](Letters &l) { l.Insert(99, 'X'); return l.max_count; }, 8, "ABCDEX"},
        {"Insert(0, X) on an empty list", "", [](Letters &l) { l.Insert(0, 'X'); return l.max_count; }, 1, "X"},
        {"Insert(3, X) into a full block doubles it", "ABCDEFGH", [](Letters &l) { l.Insert(3, 'X'); return l.max_count; }, 16, "ABCXDEFGH"},
        {"Insert(0, X) into a full block", "AB", [](Letters &l) { l.Insert(0, 'X'); return l.max_count; }, 4, "XAB"},
    };

    // false: the full-block cases reallocate.
    RunEdits(edits, sizeof(edits) / sizeof(edits[0]), false);
}

// An empty source empties the target but keeps its block of 4. Six elements do not fit in 4, so
// the target grows to 8 in a block of its own, not shared with source.
TEST(ListEdit, AssignFromAList)
{
    Letters target;
    Fill(target, "ABC");
    char *const block = target.items;

    Letters empty;
    target = empty;
    EXPECT_EQ(target.count, 0);
    EXPECT_EQ(target.max_count, 4);
    EXPECT_EQ(target.items, block);

    Letters source;
    Fill(source, "PQRSTU");
    target = source;
    EXPECT_EQ(Text(target), "PQRSTU");
    EXPECT_EQ(target.max_count, 8);
    EXPECT_NE(target.items, source.items);

    // Assigning a list to itself must keep its elements rather than clear them before copying.
    Letters &same = target;
    target = same;
    EXPECT_EQ(Text(target), "PQRSTU");

    // Appending VW makes source eight letters long; the target's block of 8 already holds them.
    Fill(source, "VW");
    target = source;
    EXPECT_EQ(Text(target), "PQRSTUVW");
}

TEST(ListEdit, AssignFromAnInitializerList)
{
    Letters list;
    Fill(list, "ABC");

    list = {'X', 'Y'};
    EXPECT_EQ(Text(list), "XY");

    // An empty initializer list empties the list and keeps its block of 4, as assignment from an
    // empty list does.
    list = {};
    EXPECT_EQ(Text(list), "");
    EXPECT_EQ(list.max_count, 4);
}

// Checks which virtual operations each edit reaches, in order, as recorded in calls. Deleting by
// value finds through Find and removes through Delete. The array form calls Find and then Delete
// for each value found, and only Find for a missing one (Z). An insert at the end is an Add, while
// one in the middle calls nothing virtual. Assignment from a list sizes through SetCount and
// Malloc, from an empty list it calls nothing, and from an initializer list it first calls
// ClearData.
TEST(ListEdit, CallsThroughTheVirtualTable)
{
    struct Case
    {
        const char *start;
        std::function<void(Recording &)> op;
        const char *calls;
    };

    static const char BZ[] = {'B', 'Z'};
    const Case cases[] = {
        {"ABC", [](Recording &l) { l.DeleteByData('B'); }, "DeleteByData Find Delete"},
        {"ABC", [](Recording &l) { l.DeleteByData('Z'); }, "DeleteByData Find"},
        {"ABC", [](Recording &l) { l.DeleteByData(BZ, 2); }, "Find Delete Find"},
        {"ABC", [](Recording &l) { l -= 'A'; }, "DeleteByData Find Delete"},
        {"ABC", [](Recording &l) { l.Insert(3, 'X'); }, "Add"},
        {"ABC", [](Recording &l) { l.Insert(1, 'X'); }, ""},
        {"ABC", [](Recording &l) { l = List<char>{'P', 'Q'}; }, "SetCount Malloc"},
        {"ABC", [](Recording &l) { l = List<char>(); }, ""},
        {"ABC", [](Recording &l) { l = {'P', 'Q'}; }, "ClearData SetCount Malloc"},
        {"ABC", [](Recording &l) { l.Delete(0, 2); l.Exchange(0, 0); l.Move(0, 0); }, ""},
    };

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.calls);
        Recording list;
        Fill(list, c.start);
        // Fill's own appends went through Add; clearing them leaves only the op's calls to
        // compare.
        list.calls.clear();

        c.op(list);
        EXPECT_EQ(list.calls, c.calls);
    }
}
