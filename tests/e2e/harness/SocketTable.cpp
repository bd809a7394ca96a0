/*
 * Parses the kernel's IPv4 TCP socket table for the calling thread's network namespace, so a test
 * sees the sockets of its private namespace, and answers whether a port listens.
 */
#include "e2e/harness/SocketTable.h"

#include <fstream>
#include <sstream>
#include <string>

namespace e2e
{
    std::vector<TcpSocket> TcpSockets()
    {
        std::vector<TcpSocket> sockets;
        std::ifstream tcp("/proc/thread-self/net/tcp");
        std::string line;
        std::getline(tcp, line);    // the header

        // "sl local_address:port rem_address:port st tx_queue:rx_queue ...", all in hex.
        auto after_colon = [](const std::string &field) {
            const size_t colon = field.find(':');
            // Ports follow the colon in hex: a local address ending in :034B is port 843.
            return colon == std::string::npos ? 0ul : std::stoul(field.substr(colon + 1), nullptr, 16);
        };

        while (std::getline(tcp, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;

            TcpSocket s;
            s.local_port = static_cast<int>(after_colon(local));
            s.remote_port = static_cast<int>(after_colon(remote));
            s.state = static_cast<int>(std::stoul(state, nullptr, 16));
            // Only the transmit half of tx_queue:rx_queue is kept.
            s.send_queue = std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
            sockets.push_back(s);
        }

        return sockets;
    }

    bool IsListening(int port)
    {
        // Any local address counts, but only TCP over IPv4 is seen.
        for (const TcpSocket &s : TcpSockets())
            if (s.state == kTcpListen && s.local_port == port)
                return true;

        return false;
    }
}//namespace e2e
