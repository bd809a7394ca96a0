// The kernel's table of the IPv4 TCP sockets of the test's namespace: which ports listen
// (IsListening), and each connection's state and send queue (TcpSockets), for tests that watch
// the server's end of a connection from outside.
#pragma once

#include <vector>

namespace e2e
{
    // One IPv4 TCP socket of this namespace, as the kernel lists it.
    struct TcpSocket
    {
        int local_port = 0;
        int remote_port = 0;
        int state = 0;                  // the kernel's TCP state: 1 established, 10 listening
        unsigned long send_queue = 0;   // bytes sent and not yet acknowledged, or queued to send
    };

    constexpr int kTcpEstablished = 1;
    constexpr int kTcpListen = 10;

    // Every IPv4 TCP socket of this namespace now.
    std::vector<TcpSocket> TcpSockets();

    // True while a socket listens on TCP `port` in this namespace.
    bool IsListening(int port);
}//namespace e2e
