// A string reached through a null pointer, as the engine's closed libraries may reach one:
// c_str() and Length() give no text, and copying, Set or assignment from a string at address 0
// gives an empty string. This program is compiled at the release build's optimisation level in
// every preset (string_null_test.cmake), the level at which the optimiser deletes a plain test
// of `this`.
#include <qel/type/BaseString.h>

#include <gtest/gtest.h>

using qel::OSString;

// The engine's call sites, kept out of line. A call through a null pointer is undefined
// behaviour to UBSan's null check, which is turned off for these functions alone; so is its
// dynamic-type check, which under GCC reads the object's virtual table pointer through the
// null pointer once the null check is off.
#define ENGINE_CALL_SITE __attribute__((noinline, no_sanitize("null", "vptr")))

namespace
{
    ENGINE_CALL_SITE const char *CStrOf(const OSString *s) { return s->c_str(); }
    ENGINE_CALL_SITE int LengthOf(const OSString *s) { return s->Length(); }
    ENGINE_CALL_SITE OSString CopyOf(const OSString *s) { return OSString(*s); }
    ENGINE_CALL_SITE void SetFrom(OSString &to, const OSString *s) { to.Set(*s); }
    ENGINE_CALL_SITE void AssignFrom(OSString &to, const OSString *s) { to = *s; }

    // A null pointer whose value the optimiser cannot know, like one the engine hands over.
    const OSString *Null()
    {
        const OSString *volatile none = nullptr;
        return none;
    }
}//namespace

TEST(BaseStringThroughNull, GivesNoTextAndNoLength)
{
    EXPECT_EQ(CStrOf(Null()), nullptr);
    EXPECT_EQ(LengthOf(Null()), 0);
}

TEST(BaseStringThroughNull, CopySetAndAssignFromAddressZeroGiveAnEmptyString)
{
    struct Case { const char *name; void (*take)(OSString &to, const OSString *from); };
    const Case cases[] = {
        {"copy", [](OSString &to, const OSString *from) { to = CopyOf(from); }},
        {"Set", SetFrom},
        {"assignment", AssignFrom},
    };

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        OSString to("abc");

        c.take(to, Null());
        EXPECT_EQ(to.c_str(), nullptr);
        EXPECT_EQ(to.Length(), 0);
    }
}
