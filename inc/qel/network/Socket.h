// Socket constants and helpers of the engine's network layer.
#pragma once

#include <sys/socket.h>

// The listen count of a server socket.
#define QEL_SERVER_LISTEN_COUNT SOMAXCONN

// Seconds an accept server backs off when the process runs out of descriptors.
#define QEL_SERVER_OVERLOAD_WAIT_TIME 10

namespace qel
{
    namespace network
    {
        // Closes a socket once; an interrupted close is not retried (the descriptor is gone).
        void CloseSocket(int sock);
    }//namespace network
}//namespace qel
