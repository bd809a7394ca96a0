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

            // Opens an IPv4 TCP listener on `ip`:`port` with a backlog of `listen_count`.
            // On failure logs the cause and returns false.
            bool CreateServer(const char *ip, uint port, uint listen_count);

            int GetSocket() const { return server_socket; }

            ServerSocket(const ServerSocket &) = delete;
            ServerSocket &operator=(const ServerSocket &) = delete;
        };
    }//namespace network
}//namespace qel
