#include <qel/io/FileLoad.h>

#include "support/EngineTestUtil.h"
#include "support/StderrCapture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// While set, an open of this name first puts a FIFO in the file's place: the swap between the
// loader's stat and its open, which only a check of the opened descriptor catches.
static const char *fifo_on_open = nullptr;

extern "C" int __real_open(const char *path, int flags, ...);

extern "C" int __wrap_open(const char *path, int flags, ...)
{
    mode_t mode = 0;

    if (flags & (O_CREAT | O_TMPFILE))
    {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }

    if (fifo_on_open && strcmp(path, fifo_on_open) == 0 && (unlink(path) != 0 || mkfifo(path, 0644) != 0))
        return -1;

    return __real_open(path, flags, mode);
}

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

        // The name as the loader's lines give it.
        std::string Full(const char *name) const { return name[0] == '/' ? name : dir + "/" + name; }
    };

    void *const untouched = reinterpret_cast<void *>(0x1234);

    // Loads `name` in a child with a deadline, so that a load that blocks fails the test
    // instead of hanging it. Returns the child's standard error; `refused` tells whether the
    // load returned 0 and left the buffer untouched.
    std::string LoadInChild(const char *name, bool &refused, const std::function<void()> &before = [] {})
    {
        enginetest::Child child([&] {
            before();
            void *data = untouched;
            return qel::LoadFileToMemory(name, &data) == 0 && data == untouched ? 0 : 1;
        });

        refused = false;

        if (!child.Finish(10))
        {
            ADD_FAILURE() << name << ": the load did not end within 10 s";
            return child.err;
        }

        refused = child.ExitCode() == 0;
        return child.err;
    }
}//namespace

TEST_F(Loader, LoadsTheBytesExactlyAndSaysWhatItLoaded)
{
    std::string binary("a\0b\0\0c", 6);            // zero bytes, no trailing zero
    std::string large(3 * 1024 * 1024 + 17, 'x');   // larger than one read
    for (size_t i = 0; i < large.size(); i += 4093)
        large[i] = static_cast<char>(i);

    for (const std::string &content : {binary, large, std::string("<policy/>\n")})
    {
        Write("crossdomain.xml", content);

        void *data = untouched;
        StderrCapture cap;
        const qel::int64 size = qel::LoadFileToMemory("crossdomain.xml", &data);

        ASSERT_EQ(size, static_cast<qel::int64>(content.size()));
        ASSERT_NE(data, untouched);
        EXPECT_EQ(memcmp(data, content.data(), content.size()), 0);
        EXPECT_EQ(cap.Take(), "[log] LoadFileToMemory(\"" + Full("crossdomain.xml") + "\"): loaded " +
                                  std::to_string(content.size()) + " bytes\n");
    }
}

// A file of /proc reports the size 0; the loader reads to the end all the same.
TEST_F(Loader, ReadsToTheEndWhateverStatSays)
{
    struct stat st;
    ASSERT_EQ(stat("/proc/self/status", &st), 0);
    ASSERT_EQ(st.st_size, 0);

    void *data = untouched;
    StderrCapture cap;
    const qel::int64 size = qel::LoadFileToMemory("/proc/self/status", &data);
    const std::string log = cap.Take();

    ASSERT_GT(size, 0);
    EXPECT_EQ(memcmp(data, "Name:", 5), 0);
    EXPECT_EQ(log, "[log] LoadFileToMemory(\"/proc/self/status\"): loaded " + std::to_string(size) + " bytes\n");
}

// Each refusal is one line that names the full path and the cause. A FIFO or a device is
// refused at once: never waited on, never read.
TEST_F(Loader, RefusesWhatCannotBeServedAndSaysWhy)
{
    Write("empty", "");
    Write("swapped", "<policy/>");
    ASSERT_EQ(mkdir("directory", 0755), 0);
    ASSERT_EQ(mkfifo("fifo", 0644), 0);    // nobody ever opens it for writing
    ASSERT_EQ(symlink("/dev/zero", "zeros"), 0);

    // 2 GiB exactly, sparse: the largest size is one byte less.
    const int fd = open("huge", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, qel::int64(1) << 31), 0);
    close(fd);

    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, "socket");
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);

    struct Case { const char *name; const char *logged; bool swap = false; };
    const Case cases[] = {
        {"missing",      "cannot open: No such file or directory"},
        {"empty/child",  "cannot open: Not a directory"},
        {"directory",    "is a directory"},
        {"huge",         "2 GiB or larger"},
        {"empty",        "is empty"},
        {"fifo",         "is a FIFO"},
        {"zeros",        "is a character device"},
        {"/dev/zero",    "is a character device"},
        {"socket",       "is a socket"},
        {"swapped",      "is a FIFO", true},
    };

    for (const Case &c : cases)
    {
        bool refused;
        const std::string log = LoadInChild(c.name, refused, [&] { fifo_on_open = c.swap ? c.name : nullptr; });

        EXPECT_TRUE(refused) << c.name;
        EXPECT_EQ(log, "[problem] LoadFileToMemory(\"" + Full(c.name) + "\"): " + c.logged + "\n");
    }

    close(sock);
}

// Root reads any file; a child that gives up root's rights meets the refusal.
TEST_F(Loader, RefusesAnUnreadableFile)
{
    Write("secret", "data");
    ASSERT_EQ(chmod("secret", 0), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);

    bool refused;
    const std::string log = LoadInChild("secret", refused, [] {
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(10);
    });

    EXPECT_TRUE(refused) << log;
    EXPECT_EQ(log, "[problem] LoadFileToMemory(\"" + Full("secret") + "\"): cannot open: Permission denied\n");
}

// When the working folder is gone, the lines name the file as it was given.
TEST_F(Loader, NamesTheFileAloneWithoutAWorkingFolder)
{
    bool refused;
    const std::string log = LoadInChild("crossdomain.xml", refused, [] {
        if (mkdir("gone", 0755) != 0 || chdir("gone") != 0 || rmdir("../gone") != 0)
            _exit(10);
    });

    EXPECT_TRUE(refused) << log;
    EXPECT_EQ(log, "[problem] LoadFileToMemory(\"crossdomain.xml\"): cannot open: No such file or directory\n");
}
