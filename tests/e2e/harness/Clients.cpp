/*
 * Builds one-at-a-time TCP clients on top of the blocking socket calls. ListenOn and
 * ConnectToPolicyPort return a socket or -1 and close a half-made socket through GiveUp, so errno
 * still names the failing step. Fetch chains them: connect, SendText, an optional pause, then
 * ReadToEnd. ReadToEnd records its outcome in Received.end, which EndsClosed later classifies.
 */
#include "e2e/harness/Clients.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace e2e
{
    sockaddr_in Ipv4Address(uint32_t host, int port)
    {
        sockaddr_in sa;
        // Zeroing first leaves sin_zero and any padding at zero; host and port arrive in host
        // order and are converted here.
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(host);
        return sa;
    }

    namespace
    {
        // Closes `fd` keeping the errno of the failure that makes the caller give it up.
        int GiveUp(int fd)
        {
            // close() may overwrite errno, so the caller's error is saved and restored around it.
            const int err = errno;

            if (fd >= 0)
                close(fd);

            errno = err;
            return -1;
        }
    }//namespace

    int ListenOn(int port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in sa = Ipv4Address(INADDR_ANY, port);

        // Short-circuiting stops at the first failing call; when socket() itself fails, fd is -1
        // and GiveUp closes nothing.
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0 || listen(fd, 16) != 0)
            return GiveUp(fd);

        return fd;
    }

    int ConnectToPolicyPort()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in sa = Ipv4Address(INADDR_LOOPBACK, kPolicyPort);

        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0)
            return GiveUp(fd);

        return fd;
    }

    // The length 22 takes the text without its NUL, and the appended char adds the zero byte,
    // giving 23 bytes.
    std::string PolicyRequest() { return std::string("<policy-file-request/>", 22) + '\0'; }

    bool SendText(int fd, const std::string &text)
    {
        size_t at = 0;

        while (at < text.size())
        {
            // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising
            // SIGPIPE, which would end the test process.
            const ssize_t sent = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);

            if (sent < 0 && errno == EINTR)
                continue;

            if (sent < 0)
                return false;

            // A partial send advances the offset, and the loop sends the rest.
            at += static_cast<size_t>(sent);
        }

        return true;
    }

    bool EndsClosed(const std::string &end)
    {
        const std::string reset = ErrnoText(ECONNRESET);
        // The suffix match also accepts ends carrying a step prefix, such as "send: " followed by
        // the reset text.
        return end == kEndOfStream ||
               (end.size() >= reset.size() && end.compare(end.size() - reset.size(), reset.size(), reset) == 0);
    }

    Received ReadToEnd(int fd, std::chrono::milliseconds limit)
    {
        Received r;
        const Clock::time_point deadline = Clock::now() + limit;
        char buf[65536];

        for (;;)
        {
            // Recomputed on every pass so that retries never extend the deadline; the cast rounds
            // down, so under 1 ms left counts as timed out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();

            if (left <= 0)
            {
                r.end = kTimedOut;
                return r;
            }

            pollfd pfd = {fd, POLLIN, 0};
            const int ready = poll(&pfd, 1, static_cast<int>(left));

            if (ready < 0 && errno == EINTR)
                continue;

            if (ready < 0)
            {
                r.end = "poll: " + ErrnoText(errno);
                return r;
            }

            if (ready == 0)
                continue;   // the deadline decides

            const ssize_t got = read(fd, buf, sizeof(buf));

            if (got > 0)
                r.bytes.append(buf, static_cast<size_t>(got));
            else if (got == 0)
            {
                r.end = kEndOfStream;
                return r;
            }
            else if (errno != EINTR)
            {
                r.end = ErrnoText(errno);
                return r;
            }
        }
    }

    Received Fetch(const std::string &request, std::chrono::milliseconds read_after)
    {
        Received r;
        const int fd = ConnectToPolicyPort();

        if (fd < 0)
        {
            r.end = "connect: " + ErrnoText(errno);
            return r;
        }

        if (!SendText(fd, request))
            r.end = "send: " + ErrnoText(errno);
        else
        {
            // poll with no descriptors only sleeps for the given milliseconds.
            if (read_after.count() > 0)
                poll(nullptr, 0, static_cast<int>(read_after.count()));     // the client reads late on purpose

            r = ReadToEnd(fd);
        }

        // Reached on every path after a successful connect.
        close(fd);
        return r;
    }
}//namespace e2e
