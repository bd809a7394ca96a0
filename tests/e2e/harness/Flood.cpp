/*
 * Runs many policy clients at once from one level-triggered epoll loop on non-blocking sockets,
 * with at most `in_flight` open. Each client's index is its epoll data, which leads an event to
 * its slots in `clients` and `results`; a slot whose fd is -1 has ended. A client moves from start
 * (non-blocking connect) to connected (check, send, switch to reading) to readable, until end of
 * stream, an error or its planned break-off. finish closes it and frees a place for the next plan.
 */
#include "e2e/harness/Flood.h"

#include "e2e/harness/Clients.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace e2e
{
    std::vector<FloodOutcome> Flood(const std::string &expected, const std::vector<ClientPlan> &plans,
                                    size_t in_flight, std::chrono::milliseconds limit)
    {
        struct Client
        {
            int fd = -1;
            bool connected = false;
        };

        const Clock::time_point deadline = Clock::now() + limit;
        const std::string request = PolicyRequest();
        std::vector<FloodOutcome> results(plans.size());
        std::vector<Client> clients(plans.size());
        const int ep = epoll_create1(EPOLL_CLOEXEC);
        size_t next = 0, open = 0;
        std::vector<char> buf(1 << 16);

        // Without epoll no client can run, so every outcome carries the same error.
        if (ep < 0)
        {
            for (FloodOutcome &r : results)
                r.end = "epoll_create1: " + ErrnoText(errno);
            return results;
        }

        auto finish = [&](size_t i, const std::string &end) {
            results[i].end = end;
            epoll_ctl(ep, EPOLL_CTL_DEL, clients[i].fd, nullptr);
            close(clients[i].fd);
            clients[i].fd = -1;
            --open;
        };

        auto start = [&](size_t i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            const sockaddr_in sa = Ipv4Address(INADDR_LOOPBACK, kPolicyPort);

            if (fd < 0)
            {
                // A client whose socket fails ends here without taking a place among the open
                // ones.
                results[i].end = "socket: " + ErrnoText(errno);
                return;
            }

            clients[i].fd = fd;
            ++open;

            epoll_event ev = {};
            ev.events = EPOLLOUT | EPOLLIN;
            ev.data.u64 = i;

            // A non-blocking connect normally returns EINPROGRESS. Its result arrives later as
            // EPOLLOUT and is read through SO_ERROR in `connected`.
            if (connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0 && errno != EINPROGRESS)
                finish(i, "connect: " + ErrnoText(errno));
            else if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0)
                finish(i, "epoll_ctl: " + ErrnoText(errno));
        };

        // The connection is up: sends the request, then only waits to read.
        auto connected = [&](size_t i) {
            int err = 0;
            socklen_t len = sizeof(err);

            if (getsockopt(clients[i].fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;

            if (err != 0)
                return finish(i, "connect: " + ErrnoText(err));

            clients[i].connected = true;

            if (send(clients[i].fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
                return finish(i, "send: " + ErrnoText(errno));

            // Stops waiting for EPOLLOUT: a connected socket stays writable, and level-triggered
            // epoll would report it on every round.
            epoll_event ev = {};
            ev.events = EPOLLIN;
            ev.data.u64 = i;
            if (epoll_ctl(ep, EPOLL_CTL_MOD, clients[i].fd, &ev) != 0)
                finish(i, "epoll_ctl: " + ErrnoText(errno));
        };

        // Reads what has arrived; ends the client at its end of stream, an error or its break-off.
        auto readable = [&](size_t i) {
            for (;;)
            {
                FloodOutcome &r = results[i];
                // Reads no further than the planned break-off, so `received` stops exactly there.
                // With break_off_after 10 and 4 received, at most 6 bytes are read.
                const size_t want = std::min(buf.size(), plans[i].break_off_after - r.received);
                const ssize_t got = read(clients[i].fd, buf.data(), want);

                if (got > 0)
                {
                    const size_t n = static_cast<size_t>(got);

                    // Once false it stays false, and a byte beyond the expected size counts as a
                    // mismatch.
                    r.as_expected = r.as_expected && r.received + n <= expected.size() &&
                                    memcmp(buf.data(), expected.data() + r.received, n) == 0;
                    r.received += n;

                    if (r.received >= plans[i].break_off_after)
                    {
                        if (plans[i].reset)
                        {
                            // Linger on with a zero timeout makes the close in finish send a reset
                            // instead of an orderly close.
                            const linger hard = {1, 0};
                            setsockopt(clients[i].fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
                        }

                        return finish(i, kBrokeOff);
                    }
                }
                else if (got == 0)
                    return finish(i, kEndOfStream);
                else if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return;
                else if (errno != EINTR)
                    return finish(i, ErrnoText(errno));
            }
        };

        while (next < plans.size() || open > 0)
        {
            while (open < in_flight && next < plans.size())
                start(next++);

            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();

            if (left <= 0)
                break;

            epoll_event events[256];
            // The wait is capped at 100 ms, so the deadline is checked at least that often.
            const int n = epoll_wait(ep, events, 256, static_cast<int>(std::min<long long>(left, 100)));

            for (int k = 0; k < n; k++)
            {
                const size_t i = events[k].data.u64;

                if (clients[i].fd < 0)
                    continue;   // ended by an earlier event of this round

                // The first event of an unconnected client completes its connect. readable then
                // runs at once, since the reply may already be waiting, and reading stops at
                // EAGAIN.
                if (!clients[i].connected)
                    connected(i);

                if (clients[i].fd >= 0 && clients[i].connected)
                    readable(i);
            }
        }

        for (size_t i = 0; i < plans.size(); i++)
        {
            // A client started but not ended is closed as timed out. One never started because the
            // deadline came first is marked timed out too. Earlier ends are kept.
            if (clients[i].fd >= 0)
                finish(i, clients[i].connected ? kTimedOut : "timed out connecting");
            else if (i >= next)
                results[i].end = kTimedOut;
        }

        close(ep);
        return results;
    }
}//namespace e2e
