// The process entry: every command-line argument, argument 0 included, becomes one string of
// the list the application entry gets, in order; an empty argument becomes a string without
// text. The application entry's result is the exit status.
#include "support/EngineTestUtil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

TEST(ProcessEntry, EachArgumentBecomesOneStringInOrder)
{
    // Argument 0 is the name the program was started by, not its path.
    std::vector<std::string> argv_text = {"recorder-as-started", "one", "", "two words", "", "-x"};

    enginetest::Child child([&] {
        std::vector<char *> argv;

        for (std::string &a : argv_text)
            argv.push_back(&a[0]);

        argv.push_back(nullptr);
        dup2(STDERR_FILENO, STDOUT_FILENO);     // the record comes back as the child's stderr
        execv(PROCESS_ENTRY_RECORDER, argv.data());
        return 127;
    });

    ASSERT_TRUE(child.Finish(30));
    EXPECT_EQ(child.ExitCode(), 40 + static_cast<int>(argv_text.size())) << child.err;
    EXPECT_EQ(child.err,
              "19 text:recorder-as-started\n"
              "3 text:one\n"
              "0 null\n"
              "9 text:two words\n"
              "0 null\n"
              "2 text:-x\n");
}
