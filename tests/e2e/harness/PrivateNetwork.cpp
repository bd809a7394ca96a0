/*
 * Moves the test process into a fresh network namespace with loopback up, falling back to a user
 * namespace when the direct unshare is refused, and reads CI from the environment.
 */
#include "e2e/harness/PrivateNetwork.h"

#include "e2e/harness/Common.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace e2e
{
    namespace
    {
        // Maps the one id `outer` to 0 inside a new user namespace.
        bool MapId(const char *map, unsigned outer)
        {
            return WriteFile(map, "0 " + std::to_string(outer) + " 1\n");
        }
    }//namespace

    std::string EnterPrivateNetwork()
    {
        // Without the right to create a network namespace directly, a new user namespace created
        // in the same call, with the caller mapped to id 0, grants it.
        if (unshare(CLONE_NEWNET) != 0)
        {
            const int direct = errno;
            const unsigned uid = getuid(), gid = getgid();

            if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
                return "unshare(CLONE_NEWNET): " + ErrnoText(direct) + "; with a user namespace: " + ErrnoText(errno);

            // The kernel requires setgroups to be denied before an unprivileged process may write
            // gid_map.
            if (!WriteFile("/proc/self/setgroups", "deny\n") || !MapId("/proc/self/uid_map", uid) ||
                !MapId("/proc/self/gid_map", gid))
                return "cannot map ids in the new user namespace";
        }

        const int fd = socket(AF_INET, SOCK_DGRAM, 0);

        if (fd < 0)
            return "socket: " + ErrnoText(errno);

        ifreq ifr;
        memset(&ifr, 0, sizeof(ifr));
        strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);

        std::string failure;

        // The lo of a new namespace starts down; without IFF_UP nothing could reach 127.0.0.1.
        if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
            failure = "SIOCGIFFLAGS lo: " + ErrnoText(errno);
        else
        {
            ifr.ifr_flags |= IFF_UP;

            if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
                failure = "SIOCSIFFLAGS lo: " + ErrnoText(errno);
        }

        close(fd);
        return failure;
    }

    bool InCI()
    {
        const char *ci = getenv("CI");
        return ci && std::string(ci) == "true";
    }
}//namespace e2e
