// A TCP accept server: accepted sockets are blocking, close-on-exec and carry the listener's
// send timeout, receive timeout and linger (ServerSocket.h, AcceptServer.h).
#pragma once

#include <qel/network/AcceptServer.h>

namespace qel
{
    namespace network
    {
        class TCPServer : public AcceptServer
        {
        public:

            TCPServer() = default;     // value-initialisation zeroes every member first

            ~TCPServer() override;

            int Accept(sockaddr_in &addr) override;
        };
    }//namespace network
}//namespace qel
