/*
 * Tests qel's string-length and integer-to-text helpers with case tables. strlen counts up to the
 * first NUL and treats a null pointer as empty; its bounded form also stops at max_len. itos_rl
 * returns how many characters it wrote, or -1 when refused, and itos writes the same bytes but
 * returns the buffer it was given.
 */
#include <qel/Str.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

TEST(Strlen, CountsToTheFirstNul)
{
    EXPECT_EQ(qel::strlen<char>(nullptr), 0);
    EXPECT_EQ(qel::strlen(""), 0);
    EXPECT_EQ(qel::strlen("abc"), 3);
    // The literal holds an embedded NUL, so only "ab" is counted, giving 2.
    EXPECT_EQ(qel::strlen("ab\0cd"), 2);
}

TEST(Strlen, BoundedNeverPassesTheBoundOrTheNul)
{
    struct Case { const char *text; int max_len; int expected; };
    const Case cases[] = {
        {"abc", 5, 3}, {"abc", 3, 3}, {"abc", 2, 2}, {"abc", 1, 1},
        {nullptr, 1, 0}, {nullptr, 100, 0}, {"", 1, 0}, {"", 100, 0},
    };

    for (const Case &c : cases)
        EXPECT_EQ(qel::strlen(c.text, c.max_len), c.expected) << (c.text ? c.text : "(null)") << " max " << c.max_len;

    // The bound stops the count even where no NUL follows within reach.
    const char no_nul[3] = {'x', 'y', 'z'};
    // no_nul has no terminator; the bound of 3 ends the count at the array's end.
    EXPECT_EQ(qel::strlen(no_nul, 3), 3);
}

TEST(Itos, WritesTheTextAndANulOnlyWhenRoomIsLeft)
{
    struct Case { int size; int num; const char *text; bool terminated; };
    // "-2147483648" is 11 characters, so a size of 11 fills the buffer exactly and leaves no byte
    // for the NUL, while a size of 12 leaves one.
    const Case cases[] = {
        {32, 0, "0", true},
        {32, 42, "42", true},
        {32, -42, "-42", true},
        {32, INT_MAX, "2147483647", true},
        {32, INT_MIN, "-2147483648", true},
        {12, INT_MIN, "-2147483648", true},
        {11, INT_MIN, "-2147483648", false},    // exact fit: no terminator
        {3, 123, "123", false},
        {4, -123, "-123", false},
        {5, -123, "-123", true},
        {2, 123, "12", false},                  // cut: most significant digits kept
        {1, -5, "-", false},
        {10, INT_MIN, "-214748364", false},
    };

    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.num) + " in " + std::to_string(c.size));
        char buf[40];
        // The '#' fill makes any byte written past the expected text show up in the check below.
        memset(buf, '#', sizeof(buf));

        const int n = static_cast<int>(std::strlen(c.text));
        ASSERT_EQ(qel::itos_rl(buf, c.size, c.num), n);
        EXPECT_EQ(std::string(buf, n), c.text);

        // end is the first byte that must still hold '#': n + 1 when a NUL was written, otherwise
        // n.
        const int end = c.terminated ? n + 1 : n;
        if (c.terminated)
        {
            EXPECT_EQ(buf[n], '\0');
        }

        // Nothing after what was written is touched, in particular not the byte after the buffer.
        for (int i = end; i < static_cast<int>(sizeof(buf)); ++i)
            ASSERT_EQ(buf[i], '#') << "byte " << i;

        // itos writes the same and hands the buffer back.
        char again[40];
        memset(again, '#', sizeof(again));
        EXPECT_EQ(qel::itos(again, c.size, c.num), again);
        EXPECT_EQ(memcmp(again, buf, sizeof(buf)), 0);
    }
}

TEST(Itos, RefusesANullBufferOrNoRoom)
{
    char buf[4] = {'#', '#', '#', '#'};

    EXPECT_EQ(qel::itos_rl(buf, 0, 7), -1);
    EXPECT_EQ(qel::itos_rl(buf, -1, 7), -1);
    char *none = nullptr;
    EXPECT_EQ(qel::itos_rl(none, 32, 7), -1);
    EXPECT_EQ(memcmp(buf, "####", 4), 0);

    // A refused call leaves the buffer untouched; itos still returns the pointer it was given,
    // which is null in the second case.
    EXPECT_EQ(qel::itos(buf, 0, 7), buf);
    EXPECT_EQ(memcmp(buf, "####", 4), 0);
    EXPECT_EQ(qel::itos(none, 32, 7), nullptr);
}
