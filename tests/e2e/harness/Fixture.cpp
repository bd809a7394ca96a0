/*
 * Gives each end-to-end test its own network namespace and temporary folder, and keeps the single
 * program a test starts. SetUp must succeed before any helper is used, since they all write or
 * read in `dir`. Spawn and Start replace the previous program. TearDown destroys the program
 * before the folder.
 */
#include "e2e/harness/Fixture.h"

#include "e2e/harness/PrivateNetwork.h"

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace e2e
{
    void PalisorTest::SetUp()
    {
        // A namespace for each test: what one test leaves behind (connections in TIME-WAIT on
        // port 843, a changed setting) never reaches the next one in the same process.
        const std::string failure = EnterPrivateNetwork();

        // Outside CI a missing namespace skips the test. FAIL and GTEST_SKIP both return from
        // SetUp, so no folder is made.
        if (!failure.empty())
        {
            if (InCI())
                FAIL() << "the end-to-end tests must run in CI, but no private network namespace: " << failure;

            GTEST_SKIP() << "skipped: no private network namespace (" << failure
                         << "); run as root, or where unprivileged user namespaces are allowed";
        }

        folder.reset(new TempFolder("palisor-e2e"));
        dir = folder->Path();
        ASSERT_FALSE(dir.empty());
    }

    void PalisorTest::TearDown()
    {
        program.reset();    // its checks read its log, which lives in `dir`
        folder.reset();
    }

    void PalisorTest::WritePolicy(const std::string &bytes)
    {
        ASSERT_TRUE(WriteFile(dir + "/crossdomain.xml", bytes));
    }

    std::string PalisorTest::LoaderLine(const std::string &level, const std::string &outcome) const
    {
        const std::string real_dir = std::filesystem::canonical(dir).string();     // as the program's getcwd gives it
        return "[" + level + "] LoadFileToMemory(\"" + real_dir + "/crossdomain.xml\"): " + outcome + "\n";
    }

    Palisor &PalisorTest::Spawn(const Launch &launch)
    {
        // The old program is destroyed, stopped and checked before the new one is built. Resetting
        // straight to the new one would run both at once, on port 843 and with the same log file.
        program.reset();
        program.reset(new Palisor(dir, dir, launch));
        return *program;
    }

    ::testing::AssertionResult PalisorTest::Start(const std::string &policy, const Launch &launch)
    {
        if (!WriteFile(dir + "/crossdomain.xml", policy))
            return ::testing::AssertionFailure() << "cannot write the policy file in " << dir;

        Palisor &p = Spawn(launch);

        // errno here is what the constructor's failed call left behind.
        if (!p.Started())
            return ::testing::AssertionFailure() << "cannot start " << launch.binary << ": " << ErrnoText(errno);

        if (!p.WaitListening())
            return ::testing::AssertionFailure() << launch.binary << " does not listen on port " << kPolicyPort
                                                 << "\n" << p.Stderr();

        return ::testing::AssertionSuccess();
    }

    Palisor &PalisorTest::Program()
    {
        if (!program)
            throw std::logic_error("PalisorTest::Program() before Start or Spawn");

        return *program;
    }
}//namespace e2e
