#include "Descriptors.h"
#include "EngineLog.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qel
{
    namespace engine
    {
        namespace
        {
            // The most descriptors the kernel lets a process have, or 0 when it cannot be read.
            rlim_t KernelDescriptorCeiling()
            {
                FILE *f = fopen("/proc/sys/fs/nr_open", "re");
                unsigned long value = 0;

                if (f)
                {
                    if (fscanf(f, "%lu", &value) != 1)
                        value = 0;
                    fclose(f);
                }

                return static_cast<rlim_t>(value);
            }
        }//namespace

        bool OpenStandardDescriptors()
        {
            for (int fd = 0; fd <= 2; ++fd)
            {
                if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
                    continue;

                // The lowest free descriptor is `fd` itself, as those below it are open.
                const int null_fd = open("/dev/null", O_RDWR);

                if (null_fd < 0)
                {
                    LogErrno(logger::llError, errno, "Init: descriptor %d is closed and /dev/null cannot be opened on it", fd);
                    return false;
                }

                if (null_fd != fd)
                {
                    const bool moved = dup2(null_fd, fd) == fd;
                    const int err = errno;
                    close(null_fd);

                    if (!moved)
                    {
                        LogErrno(logger::llError, err, "Init: descriptor %d is closed and /dev/null cannot be put on it", fd);
                        return false;
                    }
                }
            }

            return true;
        }

        void RaiseDescriptorLimit()
        {
            rlimit lim;

            if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
            {
                LogErrno(logger::llProblem, errno, "Init: cannot read the descriptor limit");
                return;
            }

            const rlim_t was = lim.rlim_cur;

            // The kernel refuses a soft limit above fs.nr_open, which a hard limit exceeds only
            // when it was set before fs.nr_open was lowered: Linux refuses to set a hard limit
            // above it, unlimited included, even one left as it is. So a hard limit above the
            // ceiling is lowered to it with the soft one, which costs nothing, as no descriptor
            // can lie above it. When the ceiling cannot be read, the hard limit is asked for as
            // it is.
            const rlim_t ceiling = KernelDescriptorCeiling();
            const rlim_t target = ceiling > 0 && ceiling < lim.rlim_max ? ceiling : lim.rlim_max;

            if (target > was)
            {
                const rlimit raised = {target, target};

                if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
                    lim.rlim_cur = target;
                else
                    LogErrno(logger::llProblem, errno, "Init: cannot raise the descriptor limit from %lu to %lu",
                             static_cast<unsigned long>(was), static_cast<unsigned long>(target));
            }

            if (lim.rlim_cur != was)
                LogF(logger::llLog, "Init: descriptor limit %lu (raised from %lu)",
                     static_cast<unsigned long>(lim.rlim_cur), static_cast<unsigned long>(was));
            else
                LogF(logger::llLog, "Init: descriptor limit %lu", static_cast<unsigned long>(lim.rlim_cur));
        }

        int FreeDescriptors(int at_most)
        {
            int taken[16];
            int n = 0;

            // Descriptor 0 is open (OpenStandardDescriptors); a copy of it fails with EMFILE
            // once none is free.
            while (n < at_most && n < 16 && (taken[n] = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0)
                ++n;

            const int counted = n;

            while (n > 0)
                close(taken[--n]);

            return counted;
        }
    }//namespace engine
}//namespace qel
