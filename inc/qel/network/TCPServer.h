// A TCP accept server: accepted sockets also carry a send timeout of QEL_SOCKET_SEND_TIMEOUT.
#pragma once

#include <qel/network/AcceptServer.h>

namespace qel
{
    namespace network
    {
        class TCPServer : public AcceptServer
        {
        public:

            TCPServer() {}

            ~TCPServer() override;

            // Opens the listener as ServerSocket::CreateServer does, and sets the send timeout
            // on it: Linux hands it on to every socket accepted from it, at no cost per client.
            bool CreateServer(const char *ip, uint port, uint listen_count);

            int Accept(sockaddr_in &addr) override;
        };
    }//namespace network
}//namespace qel
