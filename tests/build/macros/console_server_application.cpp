// A server application with its server class named.
#include <qel/ConsoleServer.h>

#include "MacroCheckWorker.h"

QEL_CONSOLE_SERVER_APPLICATION("Check", "check", qel::network::TCPServer, MacroCheckInit, MacroCheckWorker, "127.0.0.1", 0)
