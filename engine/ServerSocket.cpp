/*
 * Opens an IPv4 TCP listener in a fixed order: validate port and address, create the socket, set
 * SO_REUSEADDR, bind, set the options accepted sockets inherit, run the PrepareListener hook, then
 * listen. A listener that succeeds is handed to the stop code with WatchListener, so a stop signal
 * shuts it down. CloseServer hands it back with ForgetListener before closing it. server_socket
 * holds -1 whenever nothing listens.
 */
#include <qel/network/Socket.h>
#include <qel/network/ServerSocket.h>

#include "EngineLog.h"
#include "StopSignal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <sys/time.h>
#include <unistd.h>

namespace qel
{
    namespace network
    {
        namespace
        {
            // The send timeout and the linger that every accepted socket inherits from its
            // listener (ServerSocket.h says why); the call that failed, or null.
            const char *SetInheritedOptions(int fd)
            {
                timeval send_timeout = {};
                send_timeout.tv_sec = QEL_SOCKET_SEND_TIMEOUT;
                // On with a zero time, close aborts the connection with a reset instead of waiting
                // for unsent data to drain.
                const linger reset = {1, 0};

                if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout)) != 0)
                    return "setsockopt(SO_SNDTIMEO)";

                if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)) != 0)
                    return "setsockopt(SO_LINGER)";

                return nullptr;
            }

            // Ports below 1024 need root or CAP_NET_BIND_SERVICE; a bind refused for want of
            // that right says what to do about it.
            void HintAtBindRight(uint port, int err)
            {
                // Port 0 asks the system for any free port and needs no right, so it gets no hint;
                // a refused bind to port 80 does, one to 8080 does not.
                if ((err == EACCES || err == EPERM) && port > 0 && port < 1024)
                    logger::Log(logger::llHint, "ports below 1024 need root or CAP_NET_BIND_SERVICE: run it as root, "
                                "or give the right with setcap to the binary or as an ambient capability to a service", -1);
            }
        }//namespace

        void CloseSocket(int sock)
        {
            // -1 marks no socket, as server_socket uses it, so there is nothing to close.
            if (sock < 0)
                return;

            // Linux releases the descriptor even when close is interrupted: never retried.
            if (close(sock) != 0 && errno != EINTR)
                engine::LogErrno(logger::llProblem, errno, "CloseSocket(%d)", sock);
        }

        ServerSocket::ServerSocket() : server_socket(-1) {}

        ServerSocket::~ServerSocket()
        {
            CloseServer();
        }

        void ServerSocket::CloseServer()
        {
            if (server_socket < 0)
                return;

            // Forgotten before the close, so the stop code, which shuts every watched listener,
            // cannot shut a new socket that is given the freed number.
            engine::ForgetListener(server_socket);
            CloseSocket(server_socket);
            // Makes a second CloseServer, such as the destructor's after an explicit call, do
            // nothing.
            server_socket = -1;
        }

        // The base step adds nothing and reports success with null; a name returned here goes into
        // the failure log line.
        const char *ServerSocket::PrepareListener(int)
        {
            return nullptr;
        }

        bool ServerSocket::CreateServer(const char *ip, uint port, uint listen_count)
        {
            const char *shown = ip ? ip : "(none)";

            // A second listen would overwrite server_socket and leave the first descriptor open.
            if (server_socket >= 0)
            {
                engine::LogF(logger::llProblem, "CreateServer(%s:%u): this server already listens", shown, port);
                return false;
            }

            sockaddr_in sa = {};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(port));

            // Checked on the uint, as the cast above keeps only the low 16 bits: 65536 would
            // become 0, a request for any port.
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

            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // listen takes an int, so a larger listen_count is held to INT_MAX instead of turning
            // negative.
            const int backlog = listen_count < INT_MAX ? static_cast<int>(listen_count) : INT_MAX;
            const char *failed = nullptr;
            bool bind_failed = false;
            const int one = 1;

            // Every option an accepted socket inherits is set before listen (ServerSocket.h).
            if (fd < 0)
                failed = "socket";
            else if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
                failed = "setsockopt(SO_REUSEADDR)";
            else if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0)
            {
                failed = "bind";
                bind_failed = true;
            }
            else
            {
                // Accepted sockets copy these options from the listener, so they must be set
                // before listen.
                failed = SetInheritedOptions(fd);

                if (!failed)
                    failed = PrepareListener(fd);   // the derived server's own step

                if (!failed && listen(fd, backlog) != 0)
                    failed = "listen";
            }

            if (failed)
            {
                // Saved at once, as the logging below may change errno.
                const int err = errno;
                engine::LogErrno(logger::llProblem, err, "CreateServer(%s:%u): %s failed", shown, port, failed);

                if (bind_failed)
                    HintAtBindRight(port, err);

                if (fd >= 0)
                    close(fd);

                return false;
            }

            server_socket = fd;
            // If a stop has already come, WatchListener shuts this listener at once.
            engine::WatchListener(fd);

            // The port the system picked when asked for any (port 0).
            socklen_t len = sizeof(sa);
            // Rewrites sa with the bound address, so for port 0 the log shows the port the system
            // chose.
            getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
            engine::LogF(logger::llLog, "CreateServer: listening on %s:%u with a backlog of %d", shown, ntohs(sa.sin_port), backlog);
            return true;
        }
    }//namespace network
}//namespace qel
