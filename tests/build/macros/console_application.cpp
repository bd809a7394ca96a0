// An application without a server: a plain flow object as its start.
#include <qel/Console.h>

QEL_CONSOLE_APPLICATION("Check", "check", new qel::ConsoleFlowObject())
