// A TCP server application, the form the policy server uses.
#include <qel/ConsoleServer.h>

#include "MacroCheckWorker.h"

QEL_CONSOLE_TCP_SERVER_APPLICATION("Check", "check", MacroCheckInit, MacroCheckWorker, "127.0.0.1", 0)
