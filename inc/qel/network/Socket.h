// Socket constants and helpers of the engine's network layer.
#pragma once

#include <sys/socket.h>

// The listen count of a server socket: 128, the classic SOMAXCONN. Newer C libraries define
// SOMAXCONN larger, so the count is spelled out to keep the backlog the server promises.
#define QEL_SERVER_LISTEN_COUNT 128

// The longest an accept server waits for a client in one Accept, in seconds (its wait_time).
#define QEL_SERVER_OVERLOAD_WAIT_TIME 10

// Seconds that a send on an accepted socket may block before it fails, so that a client that
// stops reading cannot hold its worker for ever. The short-timeouts test build sets it to 10.
#ifndef QEL_SOCKET_SEND_TIMEOUT
#define QEL_SOCKET_SEND_TIMEOUT 60
#endif

// Milliseconds an accept server pauses after shedding a client for want of descriptors.
#ifndef QEL_SERVER_OVERLOAD_BACKOFF_MS
#define QEL_SERVER_OVERLOAD_BACKOFF_MS 100
#endif

namespace qel
{
    namespace network
    {
        // Closes a socket once; an interrupted close is not retried (the descriptor is gone).
        // A negative socket is ignored.
        void CloseSocket(int sock);
    }//namespace network
}//namespace qel
