// A TCP accept server: accepted sockets are blocking, close-on-exec and carry a send timeout.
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

            void CloseServer() override;
            ~TCPServer() override;

            bool SetWaitTime(double seconds) override;
            bool IsListening() const override;

            int Accept(sockaddr_in &addr) override;
        };
    }//namespace network
}//namespace qel
