// A server socket that accepts clients.
//
// Accept never busy-waits: while clients keep coming it takes the next one queued at once;
// otherwise it sleeps in poll() until a client comes, its wait time passes or a stop signal
// of the run loop arrives. It never ends the server for the failure of one
// connection, nor for running out of descriptors: then it sheds the waiting client (a spare
// descriptor, reserved by the first listener, makes room to accept and close it), pauses
// briefly and reports that no client came.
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

            double wait_time;       // the longest one Accept waits for a client, in seconds

        public:

            AcceptServer() { wait_time = QEL_SERVER_OVERLOAD_WAIT_TIME; }

            ~AcceptServer() override;

            // Sets wait_time; false, with nothing changed, for a negative time or NaN.
            virtual bool SetWaitTime(double seconds);
            virtual bool IsListening() const;

            // Waits a bounded time for one client. Returns the connected socket (blocking,
            // close-on-exec, never descriptor 0) whose address it writes into `addr`, 0 when no
            // client was taken, and a negative value only when the listening socket itself is
            // unusable.
            virtual int Accept(sockaddr_in &addr);
        };
    }//namespace network
}//namespace qel
