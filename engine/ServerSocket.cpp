#include <qel/network/Socket.h>
#include <qel/network/ServerSocket.h>
#include <qel/network/AcceptServer.h>
#include <qel/network/TCPServer.h>

#include "EngineLog.h"
#include "StopSignal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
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
            engine::LogLimit exhaustion_limit;             // out of descriptors or memory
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
                {
                    char buf[128];
                    engine::LogF(logger::llProblem, "CreateServer: cannot reserve a spare descriptor: %s; "
                                 "clients cannot be shed when descriptors run out", engine::ErrorText(errno, buf, sizeof(buf)));
                }
            }

            // Takes the waiting client with the spare's room and closes it at once, so that it
            // sees its connection end instead of hanging in the backlog; then reserves again.
            void ShedClient(int server_socket)
            {
                std::lock_guard<std::mutex> guard(spare_lock);

                if (spare_fd >= 0)
                {
                    close(spare_fd);
                    spare_fd = -1;
                }

                const int sock = accept4(server_socket, nullptr, nullptr, SOCK_CLOEXEC);

                if (sock >= 0)
                    close(sock);

                spare_fd = OpenSpare();
            }

            // Sleeps `ms`, or less when a stop signal comes; never spins.
            void Pause(int ms)
            {
                pollfd wake = {engine::StopWakeFd(), POLLIN, 0};
                poll(&wake, 1, ms);
            }

            int WaitMilliseconds(double seconds)
            {
                if (!(seconds > 0))
                    return 0;

                const double ms = std::ceil(seconds * 1000.0);
                return ms < INT_MAX ? static_cast<int>(ms) : INT_MAX;
            }

            // What a failed accept means for the server: 0 to go on, negative to give up.
            int AcceptFailed(int server_socket, int err)
            {
                switch (err)
                {
                    // The client went away between poll and accept, or a signal came: the
                    // ordinary course of a busy server, nothing to report.
                    case EINTR:
                    case EAGAIN:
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

                    // Out of descriptors or memory: shed the client and give the process a moment.
                    case EMFILE:
                    case ENFILE:
                    case ENOBUFS:
                    case ENOMEM:
                        exhaustion_limit.Log(logger::llProblem, "Accept: out of resources, shedding a client", err);
                        ShedClient(server_socket);
                        Pause(QEL_SERVER_OVERLOAD_BACKOFF_MS);
                        return 0;

                    // The listening socket itself is unusable.
                    case EBADF:
                    case ENOTSOCK:
                    case EINVAL:
                    case EFAULT:
                    {
                        char buf[128];
                        engine::LogF(logger::llProblem, "Accept: the listening socket is unusable: %s",
                                     engine::ErrorText(err, buf, sizeof(buf)));
                        return -1;
                    }

                    // Not documented for accept: take it for a passing fault, with a pause so
                    // that a lasting one cannot spin.
                    default:
                        unexpected_limit.Log(logger::llProblem, "Accept: unexpected error", err);
                        Pause(QEL_SERVER_OVERLOAD_BACKOFF_MS);
                        return 0;
                }
            }

            // Descriptor 0 means "no client" to the caller. When standard input was closed and
            // accept got 0, the socket moves to a higher descriptor, and /dev/null takes 0 so
            // that no later accept gets it. 0 when it cannot be moved: the client is shed.
            int MoveOffZero(int sock)
            {
                const int moved = fcntl(sock, F_DUPFD_CLOEXEC, 1);
                const int err = errno;

                close(sock);

                const int placeholder = open("/dev/null", O_RDWR);

                if (placeholder > 0)
                    close(placeholder);    // another thread took 0 meanwhile

                if (moved < 0)
                {
                    exhaustion_limit.Log(logger::llProblem, "Accept: cannot move a client off descriptor 0, shedding it", err);
                    return 0;
                }

                return moved;
            }

            // accept4 on the non-blocking listener: the client's socket, or -1 with errno.
            int TakeClient(int server_socket, sockaddr_in &addr)
            {
                socklen_t len = sizeof(addr);
                return accept4(server_socket, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_CLOEXEC);
            }

            // Sleeps until a client waits (1), no client came in time or a stop came (0), or
            // the listening socket is unusable (negative).
            int WaitForClient(int server_socket, double wait_time)
            {
                pollfd fds[2] = {{server_socket, POLLIN, 0}, {engine::StopWakeFd(), POLLIN, 0}};
                const int ready = poll(fds, 2, WaitMilliseconds(wait_time));

                if (ready < 0)
                {
                    const int err = errno;

                    if (err == EINTR)
                        return 0;

                    if (err == ENOMEM)
                    {
                        exhaustion_limit.Log(logger::llProblem, "Accept: poll is out of memory", err);
                        Pause(QEL_SERVER_OVERLOAD_BACKOFF_MS);
                        return 0;
                    }

                    char buf[128];
                    engine::LogF(logger::llProblem, "Accept: poll failed: %s", engine::ErrorText(err, buf, sizeof(buf)));
                    return -1;
                }

                // No client in time, or a stop signal: the run loop decides what follows.
                if (ready == 0 || fds[1].revents)
                    return 0;

                if (fds[0].revents & POLLNVAL)
                    return AcceptFailed(server_socket, EBADF);

                return 1;
            }

            // Whether an Accept tries the queue before it waits. A busy server finds a client
            // queued nearly every time, and one accept4 takes it; an idle one would pay a
            // failed accept4 before every wait. So once the queue is found empty, the next
            // Accepts wait in poll first, for a number of calls that doubles each time the
            // queue is found empty again (up to 64); a client found queued resets it. A guess
            // per thread and listener: a wrong one costs one system call, never a client.
            struct QueueGuess
            {
                int server_socket = -1;
                int poll_first = 0;     // Accepts left that wait before they try the queue
                int backoff = 0;        // what poll_first was last set to
            };

            thread_local QueueGuess queue_guess;

            const int longest_backoff = 64;
        }//namespace

        void CloseSocket(int sock)
        {
            if (sock < 0)
                return;

            // Linux releases the descriptor even when close is interrupted: never retried.
            if (close(sock) != 0 && errno != EINTR)
            {
                char buf[128];
                engine::LogF(logger::llProblem, "CloseSocket(%d): %s", sock, engine::ErrorText(errno, buf, sizeof(buf)));
            }
        }

        ServerSocket::ServerSocket() : server_socket(-1) {}

        ServerSocket::~ServerSocket()
        {
            CloseServer();
        }

        void ServerSocket::CloseServer()
        {
            CloseSocket(server_socket);
            server_socket = -1;
        }

        bool ServerSocket::CreateServer(const char *ip, uint port, uint listen_count)
        {
            const char *shown = ip ? ip : "(none)";

            if (server_socket >= 0)
            {
                engine::LogF(logger::llProblem, "CreateServer(%s:%u): this server already listens", shown, port);
                return false;
            }

            sockaddr_in sa = {};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(port));

            if (port > 65535)
            {
                engine::LogF(logger::llProblem, "CreateServer(%s:%u): the port is out of range", shown, port);
                return false;
            }

            if (!ip || inet_pton(AF_INET, ip, &sa.sin_addr) != 1)
            {
                engine::LogF(logger::llProblem, "CreateServer(%s:%u): not an IPv4 address", shown, port);
                return false;
            }

            // Non-blocking: Accept may try accept4 before it waits, and a client that left
            // between poll and accept4 never blocks it. Accepted sockets do not inherit it.
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            const char *failed = nullptr;

            if (fd < 0)
                failed = "socket";
            else
            {
                const int one = 1;
                const int backlog = listen_count < INT_MAX ? static_cast<int>(listen_count) : INT_MAX;

                if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
                    failed = "setsockopt(SO_REUSEADDR)";
                else if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0)
                    failed = "bind";
                else if (listen(fd, backlog) != 0)
                    failed = "listen";
            }

            if (failed)
            {
                const int err = errno;
                char buf[128];

                engine::LogF(logger::llProblem, "CreateServer(%s:%u): %s failed: %s", shown, port, failed,
                             engine::ErrorText(err, buf, sizeof(buf)));

                if (fd >= 0)
                    close(fd);

                return false;
            }

            // Every socket accepted from the listener inherits its send timeout, so a client that
            // stops reading cannot hold its worker for ever, at no cost per client.
            timeval tv = {};
            tv.tv_sec = QEL_SOCKET_SEND_TIMEOUT;

            if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0)
            {
                char buf[128];
                engine::LogF(logger::llProblem, "CreateServer(%s:%u): cannot set the send timeout: %s", shown, port,
                             engine::ErrorText(errno, buf, sizeof(buf)));
            }

            server_socket = fd;
            ReserveSpare();
            return true;
        }

        AcceptServer::~AcceptServer() {}

        bool AcceptServer::SetWaitTime(double seconds)
        {
            if (!(seconds >= 0))
                return false;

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

            if (engine::StopSignal())
                return 0;

            QueueGuess &guess = queue_guess;

            if (guess.server_socket != server_socket)
                guess = QueueGuess{server_socket, 0, 0};

            int sock = -1;

            if (guess.poll_first > 0)
                --guess.poll_first;
            else
            {
                sock = TakeClient(server_socket, addr);

                if (sock < 0 && errno != EAGAIN)
                    return AcceptFailed(server_socket, errno);

                if (sock >= 0)
                    guess.backoff = 0;
                else
                {
                    guess.backoff = guess.backoff > 0 ? std::min(2 * guess.backoff, longest_backoff) : 1;
                    guess.poll_first = guess.backoff;
                }
            }

            if (sock < 0)
            {
                const int waited = WaitForClient(server_socket, wait_time);

                if (waited <= 0)
                    return waited;

                sock = TakeClient(server_socket, addr);

                if (sock < 0)
                    return AcceptFailed(server_socket, errno);
            }

            if (sock == 0)
                sock = MoveOffZero(sock);

            return sock;
        }

        TCPServer::~TCPServer() {}

        int TCPServer::Accept(sockaddr_in &addr)
        {
            return AcceptServer::Accept(addr);
        }
    }//namespace network
}//namespace qel
