// The application entry of Palisor, called directly: it names the application, and a failed
// initialisation ends it with -1 before the policy file is looked at.
#include <qel/Console.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace
{
    // Runs the test in an empty temporary folder: no crossdomain.xml there.
    class ConsoleAppMainTest : public ::testing::Test
    {
    protected:

        std::string old_dir, dir;

        void SetUp() override
        {
            char cwd[PATH_MAX];
            ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
            old_dir = cwd;

            char pattern[] = "/tmp/palisor-main-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            dir = pattern;
            ASSERT_EQ(chdir(dir.c_str()), 0);
        }

        void TearDown() override
        {
            EXPECT_EQ(chdir(old_dir.c_str()), 0);
            rmdir(dir.c_str());
        }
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
