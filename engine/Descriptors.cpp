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

                if (null_fd >= 0 && null_fd != fd)
                {
                    const int moved = dup2(null_fd, fd);
                    close(null_fd);

                    if (moved != fd)
                        return false;
                }

                if (null_fd < 0)
                {
                    LogErrno(logger::llError, errno, "Init: descriptor %d is closed and /dev/null cannot be opened on it", fd);
                    return false;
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

            if (lim.rlim_cur < lim.rlim_max)
            {
                rlimit raised = lim;
                raised.rlim_cur = lim.rlim_max;

                // An unlimited hard limit is capped by the kernel's own ceiling.
                if (setrlimit(RLIMIT_NOFILE, &raised) != 0)
                {
                    int err = errno;
                    const rlim_t ceiling = KernelDescriptorCeiling();
                    raised.rlim_cur = ceiling > lim.rlim_cur && ceiling < lim.rlim_max ? ceiling : lim.rlim_cur;

                    if (raised.rlim_cur != lim.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0)
                        err = 0;
                    else if (raised.rlim_cur != lim.rlim_cur)
                        err = errno;

                    if (err != 0)
                        LogErrno(logger::llProblem, err, "Init: cannot raise the descriptor limit from %lu",
                                 static_cast<unsigned long>(lim.rlim_cur));
                }

                getrlimit(RLIMIT_NOFILE, &lim);
            }

            if (lim.rlim_cur != was)
                LogF(logger::llLog, "Init: descriptor limit %lu (raised from %lu)",
                     static_cast<unsigned long>(lim.rlim_cur), static_cast<unsigned long>(was));
            else
                LogF(logger::llLog, "Init: descriptor limit %lu", static_cast<unsigned long>(lim.rlim_cur));
        }

        bool DescriptorsFree(int count)
        {
            int taken[16];
            int n = 0;

            while (n < count && n < 16 && (taken[n] = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0)
                ++n;

            const bool free = n == count;

            while (n > 0)
                close(taken[--n]);

            return free;
        }
    }//namespace engine
}//namespace qel
