// Taking a client from a listener: the wait, the errno policy, shedding clients when
// descriptors run out, and keeping descriptor 0 from being reported as a client.
//
// The listener blocks in accept4, one system call per client. Its wait is bounded by the
// listener's receive timeout (wait_time; 0 makes the listener non-blocking instead, as a
// timeout of 0 would mean no bound), and a stop wakes it at once by shutting it down.
#include <qel/network/Socket.h>
#include <qel/network/AcceptServer.h>

#include "EngineLog.h"
#include "StopSignal.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

namespace qel
{
    namespace network
    {
        namespace
        {
            engine::LogLimit connection_failure_limit;     // one bad connection
            engine::LogLimit shed_limit;                   // a client shed for want of descriptors
            engine::LogLimit exhaustion_limit;             // out of descriptors or memory otherwise
            engine::LogLimit unexpected_limit;             // an error accept is not documented to give

            // One spare descriptor for the whole process, reserved by the first listener: when
            // descriptors run out, closing it makes room to accept a waiting client and close it.
            std::mutex spare_lock;
            int spare_fd = -1;

            int OpenSpare()
            {
                return open("/dev/null", O_RDONLY | O_CLOEXEC);
            }

            void ReserveSpare()
            {
                std::lock_guard<std::mutex> guard(spare_lock);

                if (spare_fd >= 0)
                    return;

                spare_fd = OpenSpare();

                if (spare_fd < 0)
                    engine::LogErrno(logger::llProblem, errno, "CreateServer: cannot reserve a spare descriptor, "
                                     "so clients cannot be shed when descriptors run out");
            }

            // True when a client is queued on the listener. Out of descriptors, accept fails at
            // once whether or not one is, so this is asked before a client is shed.
            bool ClientQueued(int server_socket)
            {
                pollfd p = {server_socket, POLLIN, 0};
                return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
            }

            // Takes the waiting client with the spare's room and closes it at once (with a
            // reset: see ServerSocket.h), so that it sees its connection end instead of hanging
            // in the backlog; then reserves again. `err` is what the accept that ran out said.
            //
            // The listener's flags are left as they are, so that no failure can leave it in
            // another mode. A queued client leaves the queue only by being taken (one that reset
            // its connection stays queued, and is taken too); should another accept take it
            // first, the listener's receive timeout bounds the wait and a stop wakes it.
            void ShedClient(int server_socket, int err)
            {
                std::lock_guard<std::mutex> guard(spare_lock);

                if (spare_fd >= 0)
                {
                    close(spare_fd);
                    spare_fd = -1;
                }

                const int sock = accept4(server_socket, nullptr, nullptr, SOCK_CLOEXEC);
                const int shed_err = sock < 0 ? errno : 0;

                if (sock >= 0)
                {
                    close(sock);
                    shed_limit.Log(logger::llProblem, "Accept: out of resources, shedding a client", err);
                }
                else if (shed_err != EAGAIN && !engine::StopSignal())  // none left at the wait's end, or the stop shut the listener
                    exhaustion_limit.Log(logger::llProblem, "Accept: out of resources, and the client to shed cannot be taken", shed_err);

                spare_fd = OpenSpare();

                if (spare_fd < 0)
                    exhaustion_limit.Log(logger::llProblem, "Accept: cannot reserve the spare descriptor again, "
                                         "so clients cannot be shed until it is", errno);
            }

            // Sleeps `ms`, or less when a stop shuts the listener down: with no events asked
            // for, poll wakes only for the hang-up, not for clients that keep coming.
            void BackOff(int server_socket, int ms)
            {
                pollfd p = {server_socket, 0, 0};
                poll(&p, 1, ms);
            }

            // What a failed accept means for the server: 0 to go on, negative to give up.
            int AcceptFailed(int server_socket, int err)
            {
                switch (err)
                {
                    // The wait passed with no client, or a signal came: nothing to report.
                    case EAGAIN:
                    case EINTR:
                        return 0;

                    // Linux hands the pending errors of one connection to accept: that client
                    // is lost, the server goes on.
                    case ECONNABORTED:
                    case EPERM:
                    case EPROTO:
                    case ENETDOWN:
                    case ENOPROTOOPT:
                    case EHOSTDOWN:
                    case ENONET:
                    case EHOSTUNREACH:
                    case EOPNOTSUPP:
                    case ENETUNREACH:
                        connection_failure_limit.Log(logger::llHint, "Accept: a connection failed", err);
                        return 0;

                    // Out of descriptors or memory: shed a waiting client, if one waits, and give
                    // the process a moment.
                    case EMFILE:
                    case ENFILE:
                    case ENOBUFS:
                    case ENOMEM:
                        if (ClientQueued(server_socket))
                            ShedClient(server_socket, err);
                        else
                            exhaustion_limit.Log(logger::llProblem, "Accept: out of resources, no client waiting", err);

                        BackOff(server_socket, QEL_SERVER_OVERLOAD_BACKOFF_MS);
                        return 0;

                    // The listening socket itself is unusable.
                    case EBADF:
                    case ENOTSOCK:
                    case EINVAL:
                    case EFAULT:
                        engine::LogErrno(logger::llProblem, err, "Accept: the listening socket is unusable");
                        return -1;

                    // Not documented for accept: take it for a passing fault, with a pause so
                    // that a lasting one cannot spin.
                    default:
                        unexpected_limit.Log(logger::llProblem, "Accept: unexpected error", err);
                        BackOff(server_socket, QEL_SERVER_OVERLOAD_BACKOFF_MS);
                        return 0;
                }
            }

            // Puts /dev/null on descriptor 0 in place of the client socket there: dup2 replaces
            // it in one step, so no descriptor of another thread can land on 0 meanwhile. Only
            // when /dev/null cannot be put there is 0 closed (and may be reused at once).
            void FillZeroWithNull()
            {
                const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
                bool filled = false;

                if (null_fd < 0)
                    exhaustion_limit.Log(logger::llProblem, "Accept: cannot open /dev/null for descriptor 0", errno);
                else if (dup2(null_fd, 0) != 0)    // the copy on 0 is not close-on-exec, as standard input
                    exhaustion_limit.Log(logger::llProblem, "Accept: cannot put /dev/null on descriptor 0", errno);
                else
                    filled = true;

                if (null_fd >= 0)
                    close(null_fd);

                if (!filled)
                    close(0);   // the client must not stay open on 0 once its worker closes it
            }

            // Descriptor 0 means "no client" to the caller. When standard input was closed and
            // accept got 0, the socket moves to a higher descriptor and /dev/null takes 0, so
            // that no later accept gets it. 0 when it cannot be moved: the client is shed.
            int MoveOffZero()
            {
                const int moved = fcntl(0, F_DUPFD_CLOEXEC, 1);
                const int err = errno;

                FillZeroWithNull();

                if (moved < 0)
                {
                    exhaustion_limit.Log(logger::llProblem, "Accept: cannot move a client off descriptor 0, shedding it", err);
                    return 0;
                }

                return moved;
            }

            // Bounds a blocking accept on `fd` by `seconds` (its receive timeout, which accepted
            // sockets inherit: see ServerSocket.h); 0 makes the listener non-blocking, so that an
            // Accept only takes a client already queued. The call that failed, or null.
            const char *SetWaitOptions(int fd, double seconds)
            {
                const double longest = 1e9;    // seconds; keeps the value in range
                const double capped = seconds < longest ? seconds : longest;

                timeval tv = {};
                tv.tv_sec = static_cast<time_t>(capped);
                tv.tv_usec = static_cast<suseconds_t>(std::ceil((capped - std::floor(capped)) * 1e6));

                if (tv.tv_usec >= 1000000)
                {
                    tv.tv_sec += 1;
                    tv.tv_usec = 0;
                }

                const int flags = fcntl(fd, F_GETFL);

                if (flags < 0)
                    return "fcntl(F_GETFL)";

                if (fcntl(fd, F_SETFL, seconds > 0 ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) != 0)
                    return "fcntl(F_SETFL)";

                if (seconds > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
                    return "setsockopt(SO_RCVTIMEO)";

                return nullptr;
            }
        }//namespace

        AcceptServer::~AcceptServer() {}

        const char *AcceptServer::PrepareListener(int fd)
        {
            if (const char *failed = SetWaitOptions(fd, wait_time))
                return failed;

            ReserveSpare();
            return nullptr;
        }

        bool AcceptServer::SetWaitTime(double seconds)
        {
            if (!(seconds >= 0))
                return false;

            if (server_socket >= 0)
                if (const char *failed = SetWaitOptions(server_socket, seconds))
                {
                    engine::LogErrno(logger::llProblem, errno, "SetWaitTime(%g): %s failed", seconds, failed);
                    return false;
                }

            wait_time = seconds;
            return true;
        }

        bool AcceptServer::IsListening() const
        {
            return server_socket >= 0;
        }

        int AcceptServer::Accept(sockaddr_in &addr)
        {
            if (server_socket < 0)
            {
                logger::Log(logger::llProblem, "Accept: the server is not listening", -1);
                return -1;
            }

            // After a stop the listener is shut down and accept fails at once; without this
            // check that would read as an unusable listener.
            if (engine::StopSignal())
                return 0;

            socklen_t len = sizeof(addr);
            int sock = accept4(server_socket, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_CLOEXEC);

            if (sock < 0)
            {
                const int err = errno;

                // The stop flag is set before the listener is shut down, so a failure that the
                // shutdown caused always sees it.
                if (engine::StopSignal())
                    return 0;

                return AcceptFailed(server_socket, err);
            }

            if (sock == 0)
                sock = MoveOffZero();

            return sock;
        }
    }//namespace network
}//namespace qel
