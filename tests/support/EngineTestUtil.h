// Helpers of the engine tests: child processes with a captured standard error, and loopback
// listeners on a port that the system picks.
#pragma once

#include <qel/network/ServerSocket.h>
#include <qel/platform/ConsoleApplication.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace enginetest
{
    // Fills in the names an application's Init needs.
    inline void NameApplication(qel::ConsoleSystemInitInfo &sii)
    {
        sii.info.ProjectName = "Test";
        sii.info.ProjectCode = "TestCode";
    }

    // The port a listening socket is bound to.
    inline int BoundPort(int fd)
    {
        sockaddr_in sa = {};
        socklen_t len = sizeof(sa);

        if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
            return -1;

        return ntohs(sa.sin_port);
    }

    // A client socket connected to 127.0.0.1:port, -1 on failure. The kernel completes the
    // connection from the listen backlog, before any accept.
    inline int ConnectLoopback(int port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return -1;

        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0)
        {
            close(fd);
            return -1;
        }

        return fd;
    }

    // True when `fd` becomes readable within `seconds`.
    inline bool Readable(int fd, double seconds)
    {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(seconds * 1000)) == 1;
    }

    // Reads until end of file.
    inline std::string ReadAll(int fd)
    {
        std::string out;
        char buf[4096];
        ssize_t n;

        while ((n = read(fd, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                out.append(buf, static_cast<size_t>(n));

        return out;
    }

    // A forked child that runs `body` and exits with its result, its standard error captured.
    // The child must keep to simple code: the sanitizers allow little after fork.
    struct Child
    {
        pid_t pid = -1;
        int err_fd = -1;        // read end of the child's standard error
        int status = -1;        // wait status once it ended
        std::string err;        // what it wrote to standard error

        explicit Child(const std::function<int()> &body)
        {
            int fds[2];

            if (pipe2(fds, O_CLOEXEC) != 0)
                return;

            pid = fork();

            if (pid == 0)
            {
                dup2(fds[1], STDERR_FILENO);
                _exit(body());
            }

            close(fds[1]);
            err_fd = fds[0];
        }

        // Waits up to `seconds` for the end, kills the child after that; true when it ended
        // by itself. Then `status` and `err` hold what it left.
        bool Finish(double seconds)
        {
            if (pid <= 0)
                return false;

            bool ended = true;
            const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

            // Without pidfds (an old kernel) there is no deadline here: the test's own applies.
            if (pidfd >= 0 && !Readable(pidfd, seconds))
            {
                ended = false;
                kill(pid, SIGKILL);
            }

            if (pidfd >= 0)
                close(pidfd);

            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            pid = -1;

            err = ReadAll(err_fd);
            close(err_fd);
            err_fd = -1;
            return ended;
        }

        ~Child()
        {
            if (pid > 0)
                Finish(0);
        }

        int ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    };
}//namespace enginetest
