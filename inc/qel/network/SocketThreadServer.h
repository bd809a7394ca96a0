// A console flow object that owns a listening server and starts one thread object for every
// client it accepts.
//
//   FO  the flow-object base: a default constructor, a virtual Update() and `flow_state`
//   S   the server: a default constructor, CreateServer(ip, port, listen_count) -> bool,
//       Accept(sockaddr_in &) -> int and a virtual destructor
//   O   the per-connection thread: O(int sock, const sockaddr_in &) and Start()
//
// Invariants:
// - `server` is created by the constructor and deleted once, by the destructor.
// - The only thing written in the base is `flow_state`, and only fosExitGame, on failure.
// - One Update() accepts at most one client; a started worker owns its socket from then on.
#pragma once

#include <qel/Logger.h>
#include <qel/Time.h>
#include <qel/network/Socket.h>
#include <qel/platform/BaseApplication.h>
#include <qel/platform/os/Linux.h>

#include <netinet/in.h>

#include <new>

namespace qel
{
    namespace network
    {
        template<typename FO, typename S, typename O> class SocketThreadServer : public FO
        {
            S *server;

        public:

            // Opens the listener on `ip`:`port`. A failure is logged, then ends the run
            // through flow_state; the object is complete either way.
            SocketThreadServer(const char *ip, uint16 port)
            {
                server = new S();

                if (!server->CreateServer(ip, port, QEL_SERVER_LISTEN_COUNT))
                {
                    logger::Log(logger::llError, "Create SocketThreadServer failed!", -1);
                    this->flow_state = fosExitGame;
                }
            }

            // Listens on every IPv4 address.
            explicit SocketThreadServer(uint16 port) : SocketThreadServer("0.0.0.0", port) {}

            ~SocketThreadServer() override
            {
                if (server)
                    delete server;
            }

            // One accepting step: an error ends the run, no client does nothing, a client
            // gets a worker of its own.
            void Update() override
            {
                sockaddr_in sa;
                const int sock = server->Accept(sa);

                if (sock < 0)
                {
                    this->flow_state = fosExitGame;
                    // The system's own log text, its odd spelling included: keep it exactly.
                    logger::Log(logger::llLog, "SocketThreadrServer Accept error!", -1);
                    return;
                }

                if (sock == 0)
                    return;

                O *worker = new (std::nothrow) O(sock, sa);

                if (!worker)
                {
                    // Out of memory: drop this client and give the system a second to recover.
                    CloseSocket(sock);
                    WaitTime(1.0);
                    return;
                }

                worker->Start();
            }

            SocketThreadServer(const SocketThreadServer &) = delete;
            SocketThreadServer &operator=(const SocketThreadServer &) = delete;
        };
    }//namespace network
}//namespace qel
