// A server socket that accepts clients.
#pragma once

#include <qel/network/ServerSocket.h>

#include <netinet/in.h>

namespace qel
{
    namespace network
    {
        class AcceptServer : public ServerSocket
        {
        protected:

            double wait_time;       // seconds to back off when out of descriptors

        public:

            AcceptServer() { wait_time = QEL_SERVER_OVERLOAD_WAIT_TIME; }

            void CloseServer() override;
            ~AcceptServer() override;

            virtual bool SetWaitTime(double seconds);
            virtual bool IsListening() const;

            // Waits a bounded time for one client. Returns the connected socket, 0 when no
            // client came, and a negative value only when the listening socket is unusable.
            virtual int Accept(sockaddr_in &addr);
        };
    }//namespace network
}//namespace qel
