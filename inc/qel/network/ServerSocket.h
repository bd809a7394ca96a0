// A listening socket.
//
// The options an accepted socket lives by, the one place they are stated:
// - They are set on the listener before it listens, as the kernel copies a listener's options
//   into each connection when its handshake completes, before any accept.
// - SO_SNDTIMEO of QEL_SOCKET_SEND_TIMEOUT seconds (set here): a client that stops reading
//   cannot hold its worker for ever.
// - SO_LINGER {1, 0} (set here): closing the socket resets the connection, so that a transfer
//   cut by a failed send, a stop, a crash or a kill never looks like a whole file to the client.
//   Its owner turns the linger off (SO_LINGER {0, 0}) once the last byte is handed to the
//   kernel, and closes with a reset after all when it cannot.
// - SO_RCVTIMEO of the accept server's wait_time (AcceptServer.h; not set for a wait of 0,
//   which makes the listener non-blocking instead): it bounds the listener's accept, and the
//   accepted socket inherits it too, so its owner reads only with poll and MSG_DONTWAIT.
// - The accepted socket itself is blocking and close-on-exec.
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
            // and returns false; a bind refused for want of the right to a port below 1024 adds
            // a hint line. False too when this server already listens. Sockets accepted from it
            // get the options above, and a derived server's PrepareListener runs before it
            // listens, whatever the static type it is called through.
            bool CreateServer(const char *ip, uint port, uint listen_count);

            int GetSocket() const { return server_socket; }

            ServerSocket(const ServerSocket &) = delete;
            ServerSocket &operator=(const ServerSocket &) = delete;

        protected:

            // CreateServer's step before listen, on the bound socket whose options above are
            // set: a derived server adds its own. Returns the name of the call that failed
            // (CreateServer then fails, logged with errno), or null. This one adds nothing.
            virtual const char *PrepareListener(int fd);
        };
    }//namespace network
}//namespace qel
