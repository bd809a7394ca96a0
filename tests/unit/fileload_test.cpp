#include <qel/io/FileLoad.h>

#include "support/EngineTestUtil.h"
#include "support/StderrCapture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Runs each test in a fresh directory of its own, so relative names resolve there.
    struct Loader : testing::Test
    {
        TempFolder folder{"fileload_test"};
        const std::string &dir = folder.Path();

        void SetUp() override { ASSERT_TRUE(folder.Enter()); }

        static void Write(const char *name, const std::string &content)
        {
            const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            close(fd);
        }
    };

    void *const untouched = reinterpret_cast<void *>(0x1234);
}//namespace

TEST_F(Loader, LoadsTheBytesExactly)
{
    std::string binary("a\0b\0\0c", 6);            // zero bytes, no trailing zero
    std::string large(3 * 1024 * 1024 + 17, 'x');   // larger than one read
    for (size_t i = 0; i < large.size(); i += 4093)
        large[i] = static_cast<char>(i);

    for (const std::string &content : {binary, large, std::string("<policy/>\n")})
    {
        Write("crossdomain.xml", content);

        void *data = untouched;
        const qel::int64 size = qel::LoadFileToMemory("crossdomain.xml", &data);

        ASSERT_EQ(size, static_cast<qel::int64>(content.size()));
        ASSERT_NE(data, untouched);
        EXPECT_EQ(memcmp(data, content.data(), content.size()), 0);
    }
}

// A file of /proc reports the size 0; the loader reads to the end all the same.
TEST_F(Loader, ReadsToTheEndWhateverStatSays)
{
    struct stat st;
    ASSERT_EQ(stat("/proc/self/status", &st), 0);
    ASSERT_EQ(st.st_size, 0);

    void *data = untouched;
    const qel::int64 size = qel::LoadFileToMemory("/proc/self/status", &data);

    ASSERT_GT(size, 0);
    EXPECT_EQ(memcmp(data, "Name:", 5), 0);
}

TEST_F(Loader, RefusesWhatCannotBeServedAndSaysWhy)
{
    Write("empty", "");
    ASSERT_EQ(mkdir("directory", 0755), 0);

    // 2 GiB exactly, sparse: the largest size is one byte less.
    const int fd = open("huge", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, qel::int64(1) << 31), 0);
    close(fd);

    struct Case { const char *name; const char *logged; };
    const Case cases[] = {
        {"missing",      "cannot open: No such file or directory"},
        {"empty/child",  "cannot open: Not a directory"},
        {"directory",    "is a directory"},
        {"huge",         "2 GiB or larger"},
        {"empty",        nullptr},
    };

    for (const Case &c : cases)
    {
        void *data = untouched;
        StderrCapture capture;
        const qel::int64 size = qel::LoadFileToMemory(c.name, &data);
        const std::string log = capture.Take();

        EXPECT_EQ(size, 0) << c.name;
        EXPECT_EQ(data, untouched) << c.name;

        if (c.logged)
            EXPECT_NE(log.find(std::string("[problem] LoadFileToMemory(\"") + c.name + "\"): " + c.logged), std::string::npos) << log;
        else
            EXPECT_EQ(log, "") << c.name;
    }
}

// Root reads any file; a child that gives up root's rights meets the refusal.
TEST_F(Loader, RefusesAnUnreadableFile)
{
    Write("secret", "data");
    ASSERT_EQ(chmod("secret", 0), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);

    enginetest::Child child([] {
        if (geteuid() == 0 && setuid(65534) != 0)
            return 10;

        void *data = untouched;
        return qel::LoadFileToMemory("secret", &data) == 0 && data == untouched ? 0 : 11;
    });

    ASSERT_TRUE(child.Finish(30));
    EXPECT_EQ(child.ExitCode(), 0) << child.err;
    EXPECT_NE(child.err.find("[problem] LoadFileToMemory(\"secret\"): cannot open: Permission denied"), std::string::npos) << child.err;
}
