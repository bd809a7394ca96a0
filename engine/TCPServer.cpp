/*
 * Gives TCPServer an empty destructor and an Accept that passes the call to AcceptServer::Accept.
 */
#include <qel/network/TCPServer.h>

namespace qel
{
    namespace network
    {
        TCPServer::~TCPServer() {}

        int TCPServer::Accept(sockaddr_in &addr)
        {
            return AcceptServer::Accept(addr);
        }
    }//namespace network
}//namespace qel
