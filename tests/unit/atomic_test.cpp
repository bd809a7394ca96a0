/*
 * Checks that an atomic int starts at zero, and what assignment, post-decrement and pre-increment
 * each return.
 */
#include <qel/thread/Atomic.h>

#include <gtest/gtest.h>

TEST(Atom, OperatorsReturnTheDocumentedValue)
{
    qel::atom_int a;
    EXPECT_EQ(int(a), 0);

    EXPECT_EQ(a = 5, 5);
    EXPECT_EQ(a--, 5);      // the value before
    EXPECT_EQ(int(a), 4);
    EXPECT_EQ(++a, 5);      // the value after
    EXPECT_EQ(int(a), 5);
    EXPECT_EQ(a = 7, 7);
    EXPECT_EQ(int(a), 7);
}
