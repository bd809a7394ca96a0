#include <qel/type/StringInstance.h>

#include "support/AllocTrace.h"
#include "support/FieldOrder.h"
#include "support/VtableSlot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

using Inst = qel::StringInstance<char>;
using alloc_trace::Addr;
using alloc_trace::Kind;
using alloc_trace::Recorder;

namespace
{
    char *Handed(const char *text, size_t size)
    {
        char *b = new char[size];
        memset(b, 0, size);
        memcpy(b, text, strlen(text));
        return b;
    }

    void ExpectEmpty(Inst &s)
    {
        EXPECT_EQ(s.c_str(), nullptr);
        EXPECT_EQ(s.GetLength(), 0);
        EXPECT_EQ(s.GetMallocLength(), 0);
    }
}//namespace

TEST(StringInstance, NullTextIsEmptyAndReleasesNothing)
{
    for (int len : {-1, 0, 3})
        for (bool one : {false, true})
        {
            Recorder rec;
            {
                Inst s(nullptr, len, one);
                ExpectEmpty(s);
            }
            EXPECT_EQ(rec.Count(Kind::NewArray), 0);
            EXPECT_EQ(rec.Count(Kind::DeleteArray), 0);
        }
}

TEST(StringInstance, EmptyTextIsEmpty)
{
    Inst copy("", -1, false);
    ExpectEmpty(copy);

    // A handed-over empty text is released by the constructor.
    char *b = Handed("", 8);
    const auto addr = Addr(b);
    Recorder rec;
    Inst handed(b, -1, true);
    ExpectEmpty(handed);
    EXPECT_EQ(rec.ArrayDeletes(addr), 1);
}

// A text that stays the caller's is copied into a power-of-two buffer of its own.
TEST(StringInstance, CopiesIntoAPowerOfTwoBuffer)
{
    struct Case { const char *text; int len; const char *kept; int capacity; };
    const Case cases[] = {
        {"a", -1, "a", 2},
        {"abc", -1, "abc", 4},
        {"abcd", -1, "abcd", 8},
        {"abcdefg", -1, "abcdefg", 8},
        {"abcdefgh", -1, "abcdefgh", 16},
        {"abcdef", 3, "abc", 4},
        {"ab", 10, "ab", 4},
        {"abc", -5, "abc", 4},
    };

    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " len " + std::to_string(c.len));
        Recorder rec;
        Inst s(c.text, c.len, false);

        const int n = static_cast<int>(strlen(c.kept));
        ASSERT_NE(s.c_str(), nullptr);
        EXPECT_NE(s.c_str(), c.text);
        EXPECT_EQ(s.GetLength(), n);
        EXPECT_EQ(s.GetMallocLength(), c.capacity);
        EXPECT_EQ(rec.ArraySize(s.c_str()), static_cast<size_t>(c.capacity));
        EXPECT_EQ(memcmp(s.c_str(), c.kept, n + 1), 0);
    }
}

// A handed-over buffer whose counted text reaches its NUL is kept as it is, and released
// once, by the instance's destruction.
TEST(StringInstance, AdoptsAHandedBufferThatEndsWithTheText)
{
    struct Case { const char *text; size_t size; int len; };
    const Case cases[] = {
        {"42", 32, -1},     // a number's buffer
        {"abc", 4, 3},      // exactly the text and its NUL, with a length
    };

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.text);
        char *b = Handed(c.text, c.size);
        const auto addr = Addr(b);
        Recorder rec;
        {
            Inst s(b, c.len, true);
            EXPECT_EQ(s.c_str(), b);
            EXPECT_EQ(s.GetLength(), static_cast<int>(strlen(c.text)));
            EXPECT_EQ(rec.Count(Kind::NewArray), 0);
            EXPECT_EQ(rec.ArrayDeletes(addr), 0);
        }
        EXPECT_EQ(rec.ArrayDeletes(addr), 1);
    }
}

// A handed-over buffer holding more than `len` characters is copied in part and released
// before the constructor returns.
TEST(StringInstance, CopiesAndReleasesAHandedBufferLongerThanTheLength)
{
    char *b = Handed("abcdef", 7);
    const auto addr = Addr(b);
    Recorder rec;
    {
        Inst s(b, 3, true);
        EXPECT_EQ(rec.ArrayDeletes(addr), 1);
        EXPECT_NE(Addr(s.c_str()), addr);
        EXPECT_STREQ(s.c_str(), "abc");
        EXPECT_EQ(s.GetMallocLength(), 4);
        EXPECT_EQ(rec.ArraySize(s.c_str()), 4u);
    }
    EXPECT_EQ(rec.ArrayDeletes(addr), 1);
}

// When the copy cannot be allocated the handed-over buffer is still released, once.
TEST(StringInstance, ReleasesTheHandedBufferWhenTheCopyFails)
{
    char *b = Handed("abcdef", 7);
    const auto addr = Addr(b);
    Recorder rec;
    rec.FailAllocation(Kind::NewArray);

    EXPECT_THROW(Inst(b, 3, true), std::bad_alloc);
    EXPECT_EQ(rec.ArrayDeletes(addr), 1);
}

namespace
{
    // An empty instance whose protected fields the test can name.
    struct Fields : Inst
    {
        Fields() : Inst(nullptr, -1, false) {}

        ::testing::AssertionResult RiseInDeclaredOrder() const
        {
            return FieldsRise(this, {
                {&length, "length"},
                {&malloc_length, "malloc_length"},
                {&buffer, "buffer"},
            });
        }
    };
}//namespace

// The engine's closed libraries compile against the instance's field order.
TEST(StringInstance, FieldOrder)
{
    EXPECT_TRUE(Fields().RiseInDeclaredOrder());
}

#if defined(__GXX_ABI_VERSION)
namespace
{
    // Reaches the protected InitPrivate.
    struct Hooks : Inst
    {
        static long InitPrivateSlot() { return Slot(&Hooks::InitPrivate); }
    };
}//namespace

// The engine's closed libraries call through the instance's slots: InitPrivate in slot 0,
// then the destructor's two entries.
TEST(StringInstance, VirtualTableOrder)
{
    static_assert(std::has_virtual_destructor<Inst>::value, "an instance is deleted through its destructor");

    EXPECT_TRUE(SlotsAre({{Hooks::InitPrivateSlot(), 0, "InitPrivate"}}));
}
#endif
