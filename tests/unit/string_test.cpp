#include <qel/LogInfo.h>
#include <qel/type/BaseString.h>

#include <gtest/gtest.h>

using qel::OSString;

TEST(BaseString, EmptyHoldsNoInstance)
{
    OSString s;
    EXPECT_EQ(s.c_str(), nullptr);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(OSString("").c_str(), nullptr);
}

TEST(BaseString, JoinMessage)
{
    OSString m = "List<>::operator(index=" + OSString(5);
    m = m + ") error,DataCount=" + OSString(3);
    EXPECT_STREQ(m.c_str(), "List<>::operator(index=5) error,DataCount=3");
}
