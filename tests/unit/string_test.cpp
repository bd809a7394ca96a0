#include <qel/TypeFunc.h>
#include <qel/type/BaseString.h>

#include "support/AllocTrace.h"
#include "support/VtableSlot.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <type_traits>

using qel::OSString;
using alloc_trace::Addr;
using alloc_trace::Kind;
using alloc_trace::Recorder;

namespace
{
    // Reaches the shared pointer that a string keeps protected.
    struct Peek : OSString
    {
        static int Refs(const OSString &s) { return (s.*(&Peek::data)).use_count(); }
    };

    char *Handed(const char *text, size_t size)
    {
        char *b = new char[size];
        memset(b, 0, size);
        memcpy(b, text, strlen(text));
        return b;
    }

    void ExpectEmpty(const OSString &s)
    {
        EXPECT_EQ(s.c_str(), nullptr);
        EXPECT_EQ(s.Length(), 0);
        EXPECT_EQ(Peek::Refs(s), 0);
    }
}//namespace

TEST(BaseString, EmptyHoldsNoInstance)
{
    ExpectEmpty(OSString());
    ExpectEmpty(OSString(nullptr));
    ExpectEmpty(OSString(""));
    ExpectEmpty(OSString("abc", 0, false));

    OSString s("abc");
    s.Set("abc", 0, false);
    ExpectEmpty(s);

    s = "abc";
    s.Clear();
    ExpectEmpty(s);

    s = "abc";
    s = "";
    ExpectEmpty(s);
}

TEST(BaseString, TextIsCopiedOnce)
{
    const char *text = "hello";
    Recorder rec;
    OSString s(text);

    EXPECT_STREQ(s.c_str(), "hello");
    EXPECT_NE(s.c_str(), text);
    EXPECT_EQ(s.Length(), 5);
    EXPECT_EQ(rec.ArraySize(s.c_str()), 8u);

    s.Set("hello", -5, false);      // any negative length measures the text
    EXPECT_STREQ(s.c_str(), "hello");

    s.Set("hello", 3, false);
    EXPECT_STREQ(s.c_str(), "hel");
    EXPECT_EQ(s.Length(), 3);
}

// A number is written into a buffer of 32 characters, and the string keeps that very buffer.
TEST(BaseString, NumberKeepsTheBufferItWasWrittenInto)
{
    struct Case { int num; const char *text; };
    const Case cases[] = {{0, "0"}, {-45, "-45"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.text);
        Recorder rec;
        OSString s(c.num);

        EXPECT_STREQ(s.c_str(), c.text);
        EXPECT_EQ(s.Length(), static_cast<int>(strlen(c.text)));
        EXPECT_EQ(rec.ArraySize(s.c_str()), 32u);
        EXPECT_EQ(rec.Count(Kind::NewArray), 1);    // nothing copied
    }
}

TEST(BaseString, HandedBufferIsKeptOrFreedOnce)
{
    OSString s;

    char *b = Handed("abc", 4);
    {
        Recorder rec;
        s.Set(b, -1, true);
        EXPECT_EQ(s.c_str(), b);
        EXPECT_EQ(rec.ArrayDeletes(Addr(b)), 0);
    }

    for (int len : {0, -1})     // a zero length, or an empty text
    {
        char *e = Handed(len ? "" : "xyz", 8);
        const auto addr = Addr(e);
        Recorder rec;
        s.Set(e, len, true);
        ExpectEmpty(s);
        EXPECT_EQ(rec.ArrayDeletes(addr), 1);
    }
}

// An allocation that fails inside Set passes through; the handed buffer is still freed once.
// Failing to build the instance keeps the previous text; failing to make the shared block
// after the previous text was given back leaves the string empty.
TEST(BaseString, SetThatFailsFreesTheHandedBufferOnce)
{
    struct Case { const char *name; Kind fail; int nth; int len; const char *kept; };
    const Case cases[] = {
        {"instance object", Kind::New, 0, -1, "old"},
        {"copy of a cut text", Kind::NewArray, 0, 3, "old"},
        {"shared block", Kind::New, 1, -1, nullptr},
    };

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        OSString s("old");
        char *b = Handed("abcdef", 7);
        const auto addr = Addr(b);

        Recorder rec;
        rec.FailAllocation(c.fail, c.nth);
        EXPECT_THROW(s.Set(b, c.len, true), std::bad_alloc);
        EXPECT_EQ(rec.ArrayDeletes(addr), 1);

        if (c.kept)
        {
            EXPECT_STREQ(s.c_str(), c.kept);
        }
        else
        {
            ExpectEmpty(s);
        }
    }
}

TEST(BaseString, CopiesAndSetShareTheInstance)
{
    OSString a("abc");
    OSString b(a);
    EXPECT_EQ(b.c_str(), a.c_str());
    EXPECT_EQ(Peek::Refs(a), 2);

    b.Set(a);       // already shared
    a.Set(a);       // itself
    EXPECT_EQ(Peek::Refs(a), 2);

    OSString c("xyz");
    c.Set(a);
    EXPECT_EQ(c.c_str(), a.c_str());
    EXPECT_EQ(Peek::Refs(a), 3);

    OSString empty;
    c.Set(empty);
    ExpectEmpty(c);
    EXPECT_EQ(Peek::Refs(a), 2);
    ExpectEmpty(OSString(empty));
}

// The new instance is built before the old one is given back, so a text inside the string's
// own buffer survives the assignment.
TEST(BaseString, AssignFromItsOwnBuffer)
{
    OSString s("hello");
    ASSERT_EQ(Peek::Refs(s), 1);

    s = s.c_str() + 1;
    EXPECT_STREQ(s.c_str(), "ello");
    EXPECT_EQ(s.Length(), 4);
}

namespace
{
    enum class Inst { None, SharesA, SharesB, Copy, Exact };

    struct JoinCase
    {
        const char *name;
        OSString (*join)(const OSString &a, const OSString &b, const OSString &empty);
        const char *text;
        Inst inst;
    };

    const char *const no_text = nullptr;

    // A = "abcd", B = "de", t = "xy"; e is a null or empty text. The lengths are chosen so
    // that an exact buffer (length + 1) and a copy's power of two differ.
    const JoinCase join_cases[] = {
        {"A + B", [](auto &a, auto &b, auto &) { return a + b; }, "abcdde", Inst::Exact},
        {"A + empty", [](auto &a, auto &, auto &e) { return a + e; }, "abcd", Inst::SharesA},
        {"empty + B", [](auto &, auto &b, auto &e) { return e + b; }, "de", Inst::SharesB},
        {"empty + empty", [](auto &, auto &, auto &e) { return e + e; }, nullptr, Inst::None},
        {"A + t", [](auto &a, auto &, auto &) { return a + "xy"; }, "abcdxy", Inst::Exact},
        {"A + null", [](auto &a, auto &, auto &) { return a + no_text; }, "abcd", Inst::Copy},
        {"A + \"\"", [](auto &a, auto &, auto &) { return a + ""; }, "abcd", Inst::Copy},
        {"empty + t", [](auto &, auto &, auto &e) { return e + "xy"; }, "xy", Inst::Copy},
        {"empty + null", [](auto &, auto &, auto &e) { return e + no_text; }, nullptr, Inst::None},
        {"empty + \"\"", [](auto &, auto &, auto &e) { return e + ""; }, nullptr, Inst::None},
        {"t + B", [](auto &, auto &b, auto &) { return "xy" + b; }, "xyde", Inst::Exact},
        {"t + empty", [](auto &, auto &, auto &e) { return "xy" + e; }, "xy", Inst::Copy},
        {"null + B", [](auto &, auto &b, auto &) { return no_text + b; }, "de", Inst::SharesB},
        {"\"\" + B", [](auto &, auto &b, auto &) { return "" + b; }, "de", Inst::SharesB},
        {"null + empty", [](auto &, auto &, auto &e) { return no_text + e; }, nullptr, Inst::None},
        {"\"\" + empty", [](auto &, auto &, auto &e) { return "" + e; }, nullptr, Inst::None},
    };
}//namespace

TEST(BaseString, JoinTable)
{
    const OSString a("abcd"), b("de"), empty;

    for (const JoinCase &c : join_cases)
    {
        SCOPED_TRACE(c.name);
        Recorder rec;
        const OSString r = c.join(a, b, empty);

        if (!c.text)
        {
            ExpectEmpty(r);
            EXPECT_EQ(rec.Count(Kind::NewArray), 0);
            continue;
        }

        const int n = static_cast<int>(strlen(c.text));
        EXPECT_STREQ(r.c_str(), c.text);
        EXPECT_EQ(r.Length(), n);

        switch (c.inst)
        {
        case Inst::SharesA:
        case Inst::SharesB:
        {
            const OSString &shared = c.inst == Inst::SharesA ? a : b;
            EXPECT_EQ(r.c_str(), shared.c_str());
            EXPECT_EQ(Peek::Refs(shared), 2);
            EXPECT_EQ(rec.Count(Kind::NewArray), 0);
            break;
        }
        case Inst::Copy:
            EXPECT_NE(r.c_str(), a.c_str());
            EXPECT_EQ(rec.ArraySize(r.c_str()), static_cast<size_t>(qel::power_to_2(n + 1)));
            break;
        case Inst::Exact:
            EXPECT_EQ(rec.ArraySize(r.c_str()), static_cast<size_t>(n + 1));
            break;
        case Inst::None:
            break;
        }

        // The operands are never changed.
        EXPECT_STREQ(a.c_str(), "abcd");
        EXPECT_STREQ(b.c_str(), "de");
        EXPECT_EQ(empty.c_str(), nullptr);
    }
}

TEST(BaseString, ComboStringTakesTheGivenLengths)
{
    EXPECT_STREQ(OSString::ComboString("abcdef", 2, "xyz", 1).c_str(), "abx");
    EXPECT_STREQ(OSString::ComboString("abcdef", 2, "xyz", 0).c_str(), "ab");
    EXPECT_STREQ(OSString::ComboString(nullptr, 2, "xyz", 3).c_str(), "xyz");
    EXPECT_STREQ(OSString::ComboString("abc", -1, "xyz", 3).c_str(), "xyz");
    ExpectEmpty(OSString::ComboString("abc", 0, nullptr, 3));
}

// The list's out-of-range message: a 24-character array literal is measured to its NUL.
TEST(BaseString, JoinMessage)
{
    static_assert(sizeof("List<>::operator(index=") == 24, "the literal the list uses");

    OSString m = "List<>::operator(index=" + OSString(5);
    EXPECT_STREQ(m.c_str(), "List<>::operator(index=5");
    EXPECT_EQ(m.Length(), 24);

    m = m + ") error,DataCount=" + OSString(3);
    EXPECT_STREQ(m.c_str(), "List<>::operator(index=5) error,DataCount=3");
}

#if defined(__GXX_ABI_VERSION)
// The engine's closed libraries compile against a string whose only virtual operation is its
// destructor: its two entries are the whole table.
TEST(BaseString, VirtualTableOrder)
{
    static_assert(std::has_virtual_destructor<OSString>::value, "a string is destroyed through its destructor");

    EXPECT_TRUE(SlotsAre({{SlotCount<OSString>(), 2, "a derived class's first virtual"}}));
}
#endif
