// The descriptor limit's raise where the hard limit lies above the kernel's ceiling
// (fs.nr_open), as it does when the limit was set before the ceiling was lowered. No process
// here can make that so for real, so getrlimit reports such a hard limit and setrlimit answers
// as the kernel does (descriptor_limit_test.cmake routes the engine's calls through them).
#include <Descriptors.h>

#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <sys/resource.h>

extern "C" int __real_getrlimit(int, rlimit *);
extern "C" int __real_setrlimit(int, const rlimit *);

namespace
{
    bool faking = false;
    rlim_t fake_ceiling = 0;
    rlimit fake_limit = {};         // what getrlimit reports while faking
    rlimit asked = {};              // the last limit setrlimit was asked for while faking

    rlim_t KernelCeiling()
    {
        std::ifstream file("/proc/sys/fs/nr_open");
        unsigned long value = 0;
        return file >> value ? static_cast<rlim_t>(value) : 0;
    }
}//namespace

extern "C" int __wrap_getrlimit(int resource, rlimit *lim)
{
    if (!faking || resource != RLIMIT_NOFILE)
        return __real_getrlimit(resource, lim);

    *lim = fake_limit;
    return 0;
}

// The kernel's rule for the descriptor limit: no soft limit above the hard one, no hard limit
// above fs.nr_open, whatever the hard limit was before; and only a privileged process raises
// the hard limit.
extern "C" int __wrap_setrlimit(int resource, const rlimit *lim)
{
    if (!faking || resource != RLIMIT_NOFILE)
        return __real_setrlimit(resource, lim);

    asked = *lim;
    int err = 0;

    if (lim->rlim_cur > lim->rlim_max)
        err = EINVAL;
    else if (lim->rlim_max > fake_ceiling || lim->rlim_max > fake_limit.rlim_max)
        err = EPERM;

    if (err != 0)
    {
        errno = err;
        return -1;
    }

    fake_limit = *lim;
    return 0;
}

TEST(DescriptorLimit, AHardLimitAboveTheKernelsCeilingIsLoweredToIt)
{
    fake_ceiling = KernelCeiling();
    ASSERT_GT(fake_ceiling, 64u) << "fs.nr_open cannot be read";

    for (const rlim_t hard : {fake_ceiling + 1, static_cast<rlim_t>(RLIM_INFINITY)})
    {
        fake_limit = {64, hard};
        asked = {};

        StderrCapture capture;
        faking = true;
        qel::engine::RaiseDescriptorLimit();
        faking = false;
        const std::string log = capture.Take();

        EXPECT_EQ(asked.rlim_cur, fake_ceiling) << hard;
        EXPECT_EQ(asked.rlim_max, fake_ceiling) << hard;
        EXPECT_EQ(log, "[log] Init: descriptor limit " + std::to_string(fake_ceiling) + " (raised from 64)\n") << hard;
    }
}
