#include <qel/LogInfo.h>
#include <qel/Logger.h>

#include <gtest/gtest.h>
#include "support/StderrCapture.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qel::logger;

TEST(Logger, OneLineWithTheLevelTag)
{
    struct Case { LogLevel level; const char *text; int len; const char *line; };
    const Case cases[] = {
        {llError, "boom", -1, "[error] boom\n"},
        {llProblem, "boom", -1, "[problem] boom\n"},
        {llHint, "boom", -1, "[hint] boom\n"},
        {llLog, "boom", -1, "[log] boom\n"},
        {llLog, "abcdef", 3, "[log] abc\n"},
        {llLog, "abc", 0, "[log] \n"},
        {llLog, nullptr, -1, "[log] \n"},
        {llLog, nullptr, 5, "[log] \n"},
        {llLog, "", -1, "[log] \n"},
    };

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.line);
        StderrCapture cap;
        Log(c.level, c.text, c.len);
        EXPECT_EQ(cap.Take(), c.line);
    }
}

// A text of exactly `len` bytes with no NUL after it: nothing past it is read.
TEST(Logger, NeverReadsPastTheLength)
{
    char *text = new char[5];
    memcpy(text, "12345", 5);

    StderrCapture cap;
    Log(llHint, text, 5);
    EXPECT_EQ(cap.Take(), "[hint] 12345\n");
    delete[] text;
}

// Each call is one write, so lines of several threads never mix.
TEST(Logger, LinesOfManyThreadsStayWhole)
{
    const int threads = 8;
    const int lines = 200;
    std::string out;

    {
        StderrCapture cap;
        std::vector<std::thread> pool;

        for (int t = 0; t < threads; ++t)
            pool.emplace_back([t] {
                for (int i = 0; i < lines; ++i)
                {
                    const std::string msg = "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                            " " + std::string(100, char('a' + t));
                    Log(llProblem, msg.c_str(), -1);
                }
            });

        for (std::thread &th : pool)
            th.join();

        out = cap.Take();
    }

    std::set<std::string> seen;
    std::istringstream in(out);
    std::string line;

    while (std::getline(in, line))
    {
        int t = -1, i = -1;
        char tail[128] = {};
        ASSERT_EQ(sscanf(line.c_str(), "[problem] thread %d line %d %127s", &t, &i, tail), 3) << line;
        ASSERT_EQ(std::string(tail), std::string(100, char('a' + t))) << line;
        ASSERT_EQ(line, "[problem] thread " + std::to_string(t) + " line " + std::to_string(i) + " " + tail);
        seen.insert(line);
    }

    EXPECT_EQ(seen.size(), static_cast<size_t>(threads * lines));
}

// The string overload hands over the text with its length: the adopted buffer below has no
// NUL left after its three characters, and only they are logged. An empty string logs an
// empty message.
TEST(LogInfo, StringIsLoggedByItsLength)
{
    char *b = new char[4];
    memcpy(b, "abc", 4);
    qel::UTF8String s(b, -1, true);
    ASSERT_EQ(s.c_str(), b);
    s.c_str()[3] = 'X';

    StderrCapture cap;
    Log(llError, s);
    Log(llLog, qel::UTF8String());
    s.c_str()[3] = '\0';
    EXPECT_EQ(cap.Take(), "[error] abc\n[log] \n");
}

TEST(LogInfo, ShorthandsLogAtTheirLevel)
{
    const qel::UTF8String s("msg");

    StderrCapture cap;
    LOG_INFO(s);
    LOG_HINT(s);
    LOG_PROBLEM(s);
    LOG_ERROR(s);
    EXPECT_EQ(cap.Take(), "[log] msg\n[hint] msg\n[problem] msg\n[error] msg\n");
}
