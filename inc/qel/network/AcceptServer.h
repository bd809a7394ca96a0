// A server socket that accepts clients.
//
// Accept blocks in accept4 until a client comes, its wait time passes or a stop of the run
// loop shuts the listener down; it never busy-waits. It never ends the server for the failure
// of one connection, nor for running out of descriptors: then it sheds a waiting client (a
// spare descriptor, reserved by the first listener, makes room to accept and close it), pauses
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

            // Sets wait_time, on a listener that already exists too; 0 means "take a client
            // already queued, never wait". False, with nothing changed, for a negative time, NaN,
            // or a listener that refuses the new wait (logged).
            virtual bool SetWaitTime(double seconds);

            // Waits a bounded time for one client. Returns the connected socket (blocking,
            // close-on-exec, never descriptor 0) whose address it writes into `addr`; 0 when no
            // client was taken, also once a stop came; and a negative value only when the
            // listening socket itself is unusable.
            virtual int Accept(sockaddr_in &addr);

            bool IsListening() const;

        protected:

            // Before the listener listens it also gets wait_time as its receive timeout (see
            // ServerSocket.h), and the first listener reserves the spare descriptor.
            const char *PrepareListener(int fd) override;
        };
    }//namespace network
}//namespace qel
