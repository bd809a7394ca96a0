// The application entry of Palisor, called directly: it names the application, and a failed
// initialisation ends it with -1 before the policy file is looked at.
#include <qel/Console.h>

#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
    // Runs the test in an empty temporary folder: no crossdomain.xml there.
    class ConsoleAppMainTest : public ::testing::Test
    {
    protected:

        TempFolder folder{"palisor-main"};

        void SetUp() override { ASSERT_TRUE(folder.Enter()); }
    };
}//namespace

// Init refuses a second initialisation of one application. Were the policy read first, the
// missing file would give -2.
TEST_F(ConsoleAppMainTest, FailedInitReturnsMinusOneBeforeThePolicy)
{
    qel::OSStringList args;
    args.Add(qel::OSString("palisor"));
    qel::ConsoleSystemInitInfo sii;
    qel::ConsoleApplication app(nullptr);

    sii.info.ProjectName = "first";
    sii.info.ProjectCode = "first";
    ASSERT_TRUE(app.Init(&sii));

    EXPECT_EQ(ConsoleAppMain(sii, app, args), -1);
    EXPECT_STREQ(sii.info.ProjectName.c_str(), "Brevantis");
    EXPECT_STREQ(sii.info.ProjectCode.c_str(), "Palisor");
}

TEST_F(ConsoleAppMainTest, MissingPolicyReturnsMinusTwo)
{
    qel::OSStringList args;
    qel::ConsoleSystemInitInfo sii;
    qel::ConsoleApplication app(nullptr);

    EXPECT_EQ(ConsoleAppMain(sii, app, args), -2);
}
