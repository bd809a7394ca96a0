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
            // getsockname on GetSocket() tells) with a backlog of `listen_count`, and logs where
            // it listens. The socket is close-on-exec and reuses the address, so a restart binds
            // at once despite old connections in TIME_WAIT; a port that another socket listens
            // on is still refused. A stop of the run loop shuts it down. On
            // failure logs which call failed, the address and port and the system's error text,
            // and returns false. False too when this server already listens.
            //
            // Sockets accepted from it inherit a send timeout of QEL_SOCKET_SEND_TIMEOUT seconds
            // and a linger of 0 s: closing one resets the connection until its owner turns the
            // linger off (SO_LINGER {0, 0}) once the last byte is handed to the kernel.
            bool CreateServer(const char *ip, uint port, uint listen_count);

            int GetSocket() const { return server_socket; }

            ServerSocket(const ServerSocket &) = delete;
            ServerSocket &operator=(const ServerSocket &) = delete;
        };
    }//namespace network
}//namespace qel
