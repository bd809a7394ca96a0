// The type helpers: power_to_2, which sizes the capacities of the lists and strings.
#include <qel/TypeFunc.h>

#include <gtest/gtest.h>

#include <climits>

TEST(PowerTo2, SmallestPowerNotBelowTheValue)
{
    struct Case { int value; int expected; };
    const Case cases[] = {
        {INT_MIN, 1}, {-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {16, 16}, {17, 32},
        {1024, 1024}, {1025, 2048}, {(1 << 29) + 1, 1 << 30}, {1 << 30, 1 << 30},
    };

    for (const Case &c : cases)
        EXPECT_EQ(qel::power_to_2(c.value), c.expected) << c.value;
}

TEST(PowerTo2, RefusesAboveTheLargestIntPower)
{
    // No power of two above 2^30 fits an int: the answer is 0, reached without overflow.
    EXPECT_EQ(qel::power_to_2((1 << 30) + 1), 0);
    EXPECT_EQ(qel::power_to_2(INT_MAX), 0);
}
