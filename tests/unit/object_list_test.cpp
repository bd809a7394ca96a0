// The owning object lists: which operations delete their objects, in which order, and which
// only unlink them. AddressSanitizer proves that no object is deleted twice or leaked.
#include "support/ListSupport.h"
#include "support/StderrCapture.h"
#include "support/VtableSlot.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <type_traits>

using qel::List;
using qel::ObjectList;

namespace
{
    class Pool;

    // An object that reports its destruction to the pool that made it.
    struct Tracked
    {
        // The key this object was made under in its pool; Names prints it, and the pool's set and
        // log record it when the object is deleted.
        char name;
        // The pool whose Gone the destructor calls. Each test declares its Pool before its lists,
        // so the lists end first and the pool is still alive when they delete objects.
        Pool *pool;

        // Defined after Pool because it calls Pool::Gone, which needs the complete type.
        ~Tracked();
    };

    // Makes the named objects of a test ('0' stands for a null pointer) and, at its end,
    // deletes those that no list deleted: the ones a test unlinked or never handed over.
    class Pool
    {
        // One object per name, made on first request, so asking twice for 'b' yields the same
        // pointer that Fill added and DeleteByData can find.
        std::map<char, Tracked *> made;
        // Names whose destructor already ran; ~Pool skips them, and Gone fails the test on a
        // second insertion.
        std::set<char> gone;
        // Deletion order since the last TakeLog, one character per object.
        std::string log;

    public:

        // Deletes every object no list deleted, and each one once, so AddressSanitizer reports
        // neither a leak nor a double delete. Each delete runs Gone, which changes gone and log
        // but not made, so this loop stays valid.
        ~Pool()
        {
            for (auto &entry : made)
                if (!gone.count(entry.first))
                    delete entry.second;
        }

        // '0' gives null without touching made, so null entries never reach ~Pool or the log.
        Tracked *operator()(char name)
        {
            if (name == '0')
                return nullptr;

            // A reference into the map: a new name is inserted as null, and the assignment below
            // stores the new object there.
            Tracked *&p = made[name];

            if (!p)
                p = new Tracked{name, this};

            return p;
        }

        void Gone(char name)
        {
            // insert returns false when the name is already present, which is the double deletion
            // this pool exists to catch.
            EXPECT_TRUE(gone.insert(name).second) << name << " deleted twice";
            log += name;
        }

        // The names of the objects deleted since the last call, in the order of deletion.
        std::string TakeLog()
        {
            std::string taken;
            // Swapping empties the log, so the next call returns only later deletions.
            taken.swap(log);
            return taken;
        }
    };

    Tracked::~Tracked() { pool->Gone(name); }

    using Owned = Open<ObjectList<Tracked>>;
    using Plain = List<Tracked *>;

    // Adds the pointers in string order, nulls included; for example, "ab0" gives three entries,
    // the last null.
    void Fill(Plain &list, Pool &pool, const std::string &names)
    {
        for (char c : names)
            list.Add(pool(c));
    }

    std::string Names(const Plain &list)
    {
        // Nulls print as '0', matching Pool's naming, so expected strings read like the start
        // strings.
        std::string names;

        // Reads GetData directly rather than through operator[], which the tests below show
        // returns a shared null for bad indexes.
        for (int i = 0; i < list.GetCount(); i++)
            names += list.GetData()[i] ? list.GetData()[i]->name : '0';

        return names;
    }

    // Lets bool results fit Case::result, where 0 also stands for operations that return nothing.
    int Bool(bool b) { return b ? 1 : 0; }
}//namespace

TEST(ObjectList, WhatEachOperationDeletes)
{
    struct Case
    {
        const char *what;
        const char *start;                          // appended one at a time
        std::function<int(Owned &, Pool &)> op;     // the result; 0 when there is none
        int result;
        const char *left;                           // the entries afterwards
        const char *deleted;                        // the objects deleted, in order
        // The capacity expected afterwards, for example 4 after three Adds and 8 after five.
        int max_count;
        // Whether the list holds a block afterwards: Clear releases it, DeleteAll and ClearData
        // keep it.
        bool has_block;
    };

    // Deleting by index moves the last entry into the hole: Delete(1) on "abcd" leaves "adc",
    // while DeleteMove(1) keeps the order, "acd". Shrinking deletes from the end: SetCount(2) on
    // "abcde" deletes e, d, c. DeleteByData(null) on "a0b0c" removes one null and deletes nothing.
    const Case cases[] = {
        {"DeleteAll", "abc", [](Owned &l, Pool &) { l.DeleteAll(); return 0; }, 0, "", "cba", 4, true},
        {"Clear", "abc", [](Owned &l, Pool &) { l.Clear(); return 0; }, 0, "", "cba", 0, false},
        {"ClearData", "abc", [](Owned &l, Pool &) { l.ClearData(); return 0; }, 0, "", "cba", 4, true},
        {"Clear, empty", "", [](Owned &l, Pool &) { l.Clear(); return 0; }, 0, "", "", 0, false},
        {"ClearData, empty", "", [](Owned &l, Pool &) { l.ClearData(); return 0; }, 0, "", "", 0, false},
        {"Clear through List", "abc", [](Owned &l, Pool &) { static_cast<Plain &>(l).Clear(); return 0; }, 0, "", "cba", 0, false},

        {"SetCount(2)", "abcde", [](Owned &l, Pool &) { static_cast<Plain &>(l).SetCount(2); return 0; }, 0, "ab", "edc", 2, true},
        {"SetCount(0)", "ab", [](Owned &l, Pool &) { static_cast<Plain &>(l).SetCount(0); return 0; }, 0, "", "ba", 2, true},
        {"SetCount(-3)", "ab", [](Owned &l, Pool &) { static_cast<Plain &>(l).SetCount(-3); return 0; }, 0, "", "ba", 2, true},
        {"SetCount(8) grows without counting", "abc", [](Owned &l, Pool &) { static_cast<Plain &>(l).SetCount(8); return 0; }, 0, "abc", "", 8, true},
        {"SetCount(3) shrinks a large block", "ab", [](Owned &l, Pool &) { l.Malloc(16); static_cast<Plain &>(l).SetCount(3); return 0; }, 0, "ab", "", 4, true},
        {"SetCount(5) on a new list", "", [](Owned &l, Pool &) { static_cast<Plain &>(l).SetCount(5); return 0; }, 0, "", "", 8, false},

        {"Delete(1)", "abcd", [](Owned &l, Pool &) { return Bool(l.Delete(1)); }, 1, "adc", "b", 4, true},
        {"Delete(4)", "abcd", [](Owned &l, Pool &) { return Bool(l.Delete(4)); }, 0, "abcd", "", 4, true},
        {"Delete(-1)", "abcd", [](Owned &l, Pool &) { return Bool(l.Delete(-1)); }, 0, "abcd", "", 4, true},
        {"DeleteMove(1)", "abcd", [](Owned &l, Pool &) { return Bool(l.DeleteMove(1)); }, 1, "acd", "b", 4, true},
        {"DeleteMove(4)", "abcd", [](Owned &l, Pool &) { return Bool(l.DeleteMove(4)); }, 0, "abcd", "", 4, true},
        {"DeleteByData(b) keeps the order", "abcd", [](Owned &l, Pool &p) { return Bool(l.DeleteByData(p('b'))); }, 1, "acd", "b", 4, true},
        {"DeleteByData(x)", "abcd", [](Owned &l, Pool &p) { return Bool(l.DeleteByData(p('x'))); }, 0, "abcd", "", 4, true},
        {"DeleteByData(null)", "a0b0c", [](Owned &l, Pool &) { return Bool(l.DeleteByData(nullptr)); }, 1, "a0bc", "", 8, true},
        {"DeleteByData(b x a, 3)", "abcd", [](Owned &l, Pool &p) {
            // 'x' is in no list and is skipped; the rest are deleted in array order, b before a.
            Tracked *const some[] = {p('b'), p('x'), p('a')};
            l.DeleteByData(some, 3);
            return 0;
        }, 0, "cd", "ba", 4, true},
        {"DeleteByData(array, -1)", "abcd", [](Owned &l, Pool &p) {
            Tracked *const some[] = {p('b')};
            l.DeleteByData(some, -1);
            return 0;
        }, 0, "abcd", "", 4, true},
        {"-= p", "apc", [](Owned &l, Pool &p) { l -= p('p'); return 0; }, 0, "ac", "p", 4, true},
        {"Delete(0) through List", "abc", [](Owned &l, Pool &) { return Bool(static_cast<Plain &>(l).Delete(0)); }, 1, "cb", "a", 4, true},

        {"Unlink(1)", "abcd", [](Owned &l, Pool &) { return Bool(l.Unlink(1)); }, 1, "adc", "", 4, true},
        {"Unlink(4)", "abcd", [](Owned &l, Pool &) { return Bool(l.Unlink(4)); }, 0, "abcd", "", 4, true},
        {"UnlinkMove(0)", "abc", [](Owned &l, Pool &) { return Bool(l.UnlinkMove(0)); }, 1, "bc", "", 4, true},
        {"Unlink(1, 2)", "abcde", [](Owned &l, Pool &) { return Bool(l.Unlink(1, 2)); }, 1, "ade", "", 8, true},
        {"Delete(1, 2) only unlinks", "abcde", [](Owned &l, Pool &) { return Bool(l.Delete(1, 2)); }, 1, "ade", "", 8, true},
        {"UnlinkByData(p)", "pbc", [](Owned &l, Pool &p) { return Bool(l.UnlinkByData(p('p'))); }, 1, "cb", "", 4, true},
        {"UnlinkByData(x)", "pbc", [](Owned &l, Pool &p) { return Bool(l.UnlinkByData(p('x'))); }, 0, "pbc", "", 4, true},
        {"UnlinkByData(c x a, 3)", "abcd", [](Owned &l, Pool &p) {
            // Traced: removing c from "abcd" moves d into its slot, "abd"; removing a then moves d
            // again, "db". Nothing is deleted.
            Tracked *const some[] = {p('c'), p('x'), p('a')};
            l.UnlinkByData(some, 3);
            return 0;
        }, 0, "db", "", 4, true},
        {"UnlinkAll", "ab", [](Owned &l, Pool &) { l.UnlinkAll(); return 0; }, 0, "", "", 2, true},

        {"Insert(1, x) hands x over", "abc", [](Owned &l, Pool &p) { l.Insert(1, p('x')); return 0; }, 0, "axbc", "", 4, true},
        {"Insert(9, x) appends", "abc", [](Owned &l, Pool &p) { l.Insert(9, p('x')); return 0; }, 0, "abcx", "", 4, true},
    };

    // Each case gets a fresh pool and list; the list ends first, then the pool deletes whatever
    // was unlinked or never handed over.
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        Pool pool;
        Owned list;
        Fill(list, pool, c.start);

        EXPECT_EQ(c.op(list, pool), c.result);
        EXPECT_EQ(Names(list), c.left);
        EXPECT_EQ(pool.TakeLog(), c.deleted);
        EXPECT_EQ(list.max_count, c.max_count);
        EXPECT_EQ(list.items != nullptr, c.has_block);
    }
}

TEST(ObjectList, AfterSetCountOnANewListAddStartsAFreshBlock)
{
    Pool pool;
    Owned list;

    // Sets a capacity of 5 on a list with no block; the Add below starts a block of one entry
    // instead of using it.
    static_cast<Plain &>(list).SetCount(5);
    EXPECT_EQ(list.Add(pool('a')), 0);
    EXPECT_EQ(list.max_count, 1);

    Owned reserved;
    static_cast<Plain &>(reserved).SetCount(5);
    reserved.Malloc(5);     // a list without a block has no room, whatever its capacity says
    EXPECT_NE(reserved.items, nullptr);
    EXPECT_EQ(reserved.max_count, 8);
}

TEST(ObjectList, DestructionDeletesTheLastEntryFirst)
{
    Pool pool;
    {
        // The null entry is skipped, so only b then a are logged.
        ObjectList<Tracked> list;
        Fill(list, pool, "ab0");
    }
    EXPECT_EQ(pool.TakeLog(), "ba");

    // Deleting through a List pointer must still delete the objects, so the test expects the
    // owning destructor to run by dispatch.
    Plain *as_list = new ObjectList<Tracked>;
    Fill(*as_list, pool, "cd");
    delete as_list;
    EXPECT_EQ(pool.TakeLog(), "dc");

    auto *as_root = new ObjectList<Tracked>;
    Fill(*as_root, pool, "ef");
    // The same, through the root type the engine's objects share.
    delete static_cast<qel::_Object *>(as_root);
    EXPECT_EQ(pool.TakeLog(), "fe");
}

TEST(ObjectList, IndexOutOfRangeIsTheSharedNullPointerAndSilent)
{
    Pool pool;
    ObjectList<Tracked> list, other;
    Fill(list, pool, "abc");

    // Out-of-range access must print nothing, which this capture proves.
    StderrCapture capture;
    Tracked *&low = list[-1];
    Tracked *&high = list[3];
    Tracked *&elsewhere = other[0];
    EXPECT_EQ(capture.Take(), "");

    EXPECT_EQ(low, nullptr);
    // Both bad indexes, and an index into an empty list, must yield one shared null slot.
    EXPECT_EQ(&low, &high);
    EXPECT_EQ(&low, &elsewhere);

    // Writing through a good index replaces the entry; the object it held is the caller's.
    list[1] = pool('x');
    EXPECT_EQ(Names(list), "axc");
    EXPECT_EQ(pool.TakeLog(), "");
}

namespace
{
    // Detection idiom: true only when SetCount(1) can be called from here on an L reference, that
    // is, when it is public.
    template<typename L, typename = void> struct HasPublicSetCount : std::false_type {};
    template<typename L> struct HasPublicSetCount<L, std::void_t<decltype(std::declval<L &>().SetCount(1))>> : std::true_type {};
}//namespace

TEST(ObjectList, CopyingIsRefused)
{
    using OL = ObjectList<Tracked>;
    using COL = qel::CusObjectList<Tracked>;

    static_assert(!std::is_copy_constructible<OL>::value, "an owning list has no copy");
    static_assert(!std::is_copy_assignable<OL>::value, "an owning list has no copy assignment");
    static_assert(!std::is_copy_constructible<COL>::value, "an owning list has no copy");
    static_assert(!std::is_copy_assignable<COL>::value, "an owning list has no copy assignment");
    static_assert(!std::is_assignable<OL &, const Plain &>::value, "assigning a list to an owning list is refused");
    static_assert(!HasPublicSetCount<OL>::value, "SetCount of an owning list is reached only through List");
    static_assert(std::is_abstract<COL>::value, "CusObjectList leaves DeleteObject to a derived class");
}

// Where List's assignment is reached through a base reference, the owning list deletes what it
// holds and takes none of the source's pointers, so each object keeps exactly one owner.
TEST(ObjectList, AssignmentThroughListKeepsOneOwner)
{
    Pool pool;

    {
        Owned target;
        Plain plain;
        Fill(target, pool, "abc");
        Fill(plain, pool, "xy");

        // The target deletes c, b and a and takes none of plain's pointers, leaving it empty.
        static_cast<Plain &>(target) = plain;
        EXPECT_EQ(Names(target), "");
        EXPECT_EQ(pool.TakeLog(), "cba");
        EXPECT_EQ(Names(plain), "xy");
    }
    // x and y are deleted by the pool at the end, never by the target, so neither is deleted
    // twice.
    EXPECT_EQ(pool.TakeLog(), "");      // x and y are not the target's

    {
        ObjectList<Tracked> source;
        Owned target;
        Fill(source, pool, "de");
        Fill(target, pool, "f");

        static_cast<Plain &>(target) = source;
        // Only the target's own object is deleted; d and e stay with source.
        EXPECT_EQ(pool.TakeLog(), "f");
        EXPECT_EQ(Names(target), "");
        EXPECT_EQ(Names(source), "de");
    }
    EXPECT_EQ(pool.TakeLog(), "ed");    // deleted once, by their one owner

    {
        Owned target;
        Fill(target, pool, "gh");

        // p and q stay the pool's to delete; the target deletes h then g.
        static_cast<Plain &>(target) = {pool('p'), pool('q')};
        EXPECT_EQ(pool.TakeLog(), "hg");
        EXPECT_EQ(Names(target), "");

        Fill(target, pool, "ij");
        Plain &self = target;
        // Self-assignment must neither empty the list nor delete i or j.
        self = target;
        EXPECT_EQ(Names(target), "ij");
        EXPECT_EQ(pool.TakeLog(), "");
    }
    EXPECT_EQ(pool.TakeLog(), "ji");
}

// A derived owning list's DeleteObject runs inside every deleting operation.
TEST(ObjectList, DerivedDeleteObjectIsReachedByDispatch)
{
    struct Recycler : qel::CusObjectList<Tracked>
    {
        std::string recycled;

        // Cleared here while the derived object still exists: a virtual call made during the
        // base's destructor would not reach this override.
        ~Recycler() override { Clear(); }

    private:

        // Records instead of deleting, so the pool deletes these objects at the end.
        void DeleteObject(Tracked *obj) override { recycled += obj ? obj->name : '0'; }
    };

    Pool pool;
    Recycler list;
    Fill(list, pool, "abcdef");

    list -= pool('b');
    static_cast<Plain &>(list).SetCount(3);
    list.DeleteMove(0);
    list.Clear();
    // Traced: -= removes b in order, "acdef"; SetCount(3) takes f then e; DeleteMove(0) takes a,
    // "cd"; Clear takes d then c.
    EXPECT_EQ(list.recycled, "bfeadc");
}

#if defined(__GXX_ABI_VERSION)
TEST(ObjectList, VirtualTableContinuesList)
{
    // The engine's closed libraries call these operations through their slots.
    using C = qel::CusObjectList<Tracked>;
    // List's operations fill slots 0 to 26 and DeleteObject, private, takes 27.
    const long slots[] = {
        Slot(static_cast<bool (C::*)(int)>(&C::Unlink)),
        Slot(&C::UnlinkMove),
        Slot(static_cast<bool (C::*)(int, int)>(&C::Unlink)),
        Slot(static_cast<bool (C::*)(Tracked *const &)>(&C::UnlinkByData)),
        Slot(static_cast<void (C::*)(Tracked *const *, int)>(&C::UnlinkByData)),
        Slot(&C::UnlinkAll),
        Slot(&C::DeleteAll),
    };

    // The i-th listed operation must sit at slot 28 plus i, right after DeleteObject, so
    // reordering these declarations breaks the engine's calls.
    for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); i++)
        EXPECT_EQ(slots[i], static_cast<long>(i) + 28) << "operation " << i;

    // Inherited operations keep List's slots.
    EXPECT_EQ(Slot(&C::Clear), 8);
    EXPECT_EQ(Slot(&C::operator[]), 24);
}
#endif
