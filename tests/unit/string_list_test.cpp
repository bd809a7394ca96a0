// The string list: its own copy of every string, sharing the text, deleted by the list.
#include "support/ListSupport.h"
#include "support/VtableSlot.h"

#include <qel/type/StringList.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

using qel::OSString;
using qel::OSStringList;

namespace
{
    // Dereferences the element stored at index in the list's data list; nothing checks the range,
    // so callers pass indices below GetCount.
    const OSString &Entry(const OSStringList &list, int index)
    {
        return *list.GetDataList()[index];
    }

    // A string type that counts its live objects; copying one marked `fail` throws.
    struct Counted
    {
        static int alive;
        bool fail = false;

        Counted() { ++alive; }
        // A refused copy throws before the increment, and no destructor runs for it, so alive
        // stays balanced when the list's copy fails.
        Counted(const Counted &other)
        {
            if (other.fail)
                throw std::runtime_error("copy refused");
            ++alive;
        }
        ~Counted() { --alive; }
    };

    // Tests read alive as an absolute number, so any Counted left alive by one test would shift
    // the expected counts in the next.
    int Counted::alive = 0;
}//namespace

static_assert(std::is_same<OSStringList, qel::StringList<qel::BaseString<char>>>::value, "the system's string list");
static_assert(!std::is_copy_constructible<OSStringList>::value, "a string list has no copy");
static_assert(!std::is_copy_assignable<OSStringList>::value, "a string list has no copy assignment");

TEST(StringList, AddReturnsTheIndexInOrder)
{
    OSStringList list;

    EXPECT_EQ(list.Add(OSString("zero")), 0);
    EXPECT_EQ(list.Add(OSString("one")), 1);
    EXPECT_EQ(list.Add(OSString()), 2);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_STREQ(Entry(list, 0).c_str(), "zero");
    EXPECT_STREQ(Entry(list, 1).c_str(), "one");
    EXPECT_EQ(Entry(list, 2).c_str(), nullptr);
}

TEST(StringList, EntriesAreOwnCopiesThatShareTheText)
{
    OSStringList list;
    const char *text;
    {
        OSString original("policy");
        OSString renamed("first");
        text = original.c_str();

        list.Add(original);
        list.Add(original);
        list.Add(renamed);
        // Changing renamed after the Add must not reach entry 2, which keeps "first".
        renamed = "second";

        EXPECT_NE(&Entry(list, 0), &original);
        EXPECT_NE(&Entry(list, 0), &Entry(list, 1));
        // Two entries copied from one original are distinct objects but point at the same text.
        EXPECT_EQ(Entry(list, 0).c_str(), text);
        EXPECT_EQ(Entry(list, 1).c_str(), text);
    }

    // The originals are gone or changed; the entries keep their texts.
    EXPECT_EQ(Entry(list, 0).c_str(), text);
    EXPECT_STREQ(Entry(list, 1).c_str(), "policy");
    EXPECT_STREQ(Entry(list, 2).c_str(), "first");
}

TEST(StringList, ClearLeavesNoEntriesAndNoStorage)
{
    OSStringList list;
    list.Add(OSString("a"));
    list.Add(OSString("b"));

    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    // Clear gives back the storage itself, not just the entries, so the next Add starts again at
    // index 0.
    EXPECT_EQ(list.GetDataList().GetData(), nullptr);
    EXPECT_EQ(list.Add(OSString("c")), 0);
}

TEST(StringList, EveryStringIsDeletedOnce)
{
    Counted value;
    {
        qel::StringList<Counted> list;
        // Only value is alive; an empty list holds no Counted.
        EXPECT_EQ(Counted::alive, 1);

        list.Add(value);
        list.Add(value);
        list.Add(value);
        // Each Add makes one copy: 1 + 3 = 4.
        EXPECT_EQ(Counted::alive, 4);

        list.Clear();
        // Clear deletes the three copies, leaving only value.
        EXPECT_EQ(Counted::alive, 1);

        list.Add(value);
        list.Add(value);
    }
    // The two copies added after Clear are deleted by the list's destructor.
    EXPECT_EQ(Counted::alive, 1);

    {
        qel::StringList<Counted> empty;
    }
    EXPECT_EQ(Counted::alive, 1);
}

TEST(StringList, FailedCopyAppendsNothing)
{
    qel::StringList<Counted> list;
    Counted good, bad;
    bad.fail = true;

    list.Add(good);
    EXPECT_THROW(list.Add(bad), std::runtime_error);
    // The throwing copy left no entry, so the next index is still 1.
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.Add(good), 1);
}

#if defined(__GXX_ABI_VERSION)
// The engine's closed libraries compile against a string list whose only virtual operation is
// its destructor: its two entries are the whole table.
TEST(StringList, VirtualTableOrder)
{
    static_assert(std::has_virtual_destructor<OSStringList>::value, "a list is destroyed through its destructor");

    // Under the Itanium ABI a virtual destructor fills two slots, so a count of 2 means no other
    // virtual precedes a derived class's.
    EXPECT_TRUE(SlotsAre({{SlotCount<OSStringList>(), 2, "a derived class's first virtual"}}));
}
#endif
