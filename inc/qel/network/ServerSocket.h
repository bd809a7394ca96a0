// A listening socket.
#pragma once

#include <qel/network/Socket.h>
#include <qel/platform/os/Linux.h>

namespace qel
{
    namespace network
    {
        class ServerSocket
        {
        protected:

            int server_socket;      // the listening descriptor, -1 while there is none

        public:

            ServerSocket();

            virtual void CloseServer();     // closes the listening socket
            virtual ~ServerSocket();

            // Opens an IPv4 TCP listener on `ip`:`port` (port 0: any free port, which
            // getsockname on GetSocket() tells) with a backlog of `listen_count`. The socket is
            // close-on-exec and non-blocking, and reuses the address, so a restart binds at once
            // despite old connections in TIME_WAIT; a port that another socket listens on is
            // still refused. On failure logs which call failed, the address and port and the
            // system's error text, and returns false. False too when this server already listens.
            // Sockets accepted from it inherit a send timeout of QEL_SOCKET_SEND_TIMEOUT seconds.
            bool CreateServer(const char *ip, uint port, uint listen_count);

            int GetSocket() const { return server_socket; }

            ServerSocket(const ServerSocket &) = delete;
            ServerSocket &operator=(const ServerSocket &) = delete;
        };
    }//namespace network
}//namespace qel
