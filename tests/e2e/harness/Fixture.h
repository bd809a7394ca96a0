// The fixture of every end-to-end test, PalisorTest: a private network namespace of the test's
// own, a temporary folder `dir` for the policy and the program's log, and the program itself,
// which the fixture owns and checks when the test ends (Process.h says how).
//
//     ASSERT_TRUE(Start(policy));           // write the policy, start, wait until it listens
//     ASSERT_TRUE(Start(policy, launch));   // the same with another build or start condition
//     Palisor &p = Spawn(launch);           // start without waiting: start-up and exit tests
//     Program().Signal(SIGTERM);            // the program of the last Start or Spawn
//
// Without a private network namespace the test is skipped, or fails when CI=true.
#pragma once

#include "e2e/harness/Process.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace e2e
{
    class PalisorTest : public ::testing::Test
    {
        std::unique_ptr<TempFolder> folder;
        std::unique_ptr<Palisor> program;

    protected:

        std::string dir;

        void SetUp() override;
        void TearDown() override;

        // Writes `bytes` as the policy file in `dir`.
        void WritePolicy(const std::string &bytes);

        // The loader's line about the policy file in `dir`, at `level` ("log", "problem"), with
        // its `outcome` ("loaded 22 bytes", "is empty"), as the program logs it.
        std::string LoaderLine(const std::string &level, const std::string &outcome) const;

        // Starts the program in `dir` and returns at once; a program started before is stopped
        // and checked first.
        Palisor &Spawn(const Launch &launch = {});

        // Writes `policy`, starts the program and waits until it listens; a failure says why,
        // with the program's standard error.
        [[nodiscard]] ::testing::AssertionResult Start(const std::string &policy, const Launch &launch = {});

        // The program of the last Start or Spawn; throws when there is none.
        Palisor &Program();
    };
}//namespace e2e
