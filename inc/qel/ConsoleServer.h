// The application entry of a console server: a SocketThreadServer is the start flow object.
#pragma once

#include <qel/Console.h>
#include <qel/network/SocketThreadServer.h>
#include <qel/network/TCPServer.h>

// A whole application entry: names the application, initialises it (-1 when that fails),
// runs `init_func` on the arguments (-2 when that fails), then hands a new server on
// `ip`:`port` that starts a `thread_class` per client to the application and runs it.
// The order is fixed: nothing listens before the application is initialised and its data loaded.
#define QEL_CONSOLE_SERVER_APPLICATION(name, code, server_class, init_func, thread_class, ip, port) \
    QEL_CONSOLE_MAIN_FUNC                                                                           \
    {                                                                                               \
        using ConsoleStartServer =                                                                  \
            qel::network::SocketThreadServer<qel::ConsoleFlowObject, server_class, thread_class>;   \
                                                                                                    \
        sii.info.ProjectName = OS_TEXT(name);                                                       \
        sii.info.ProjectCode = OS_TEXT(code);                                                       \
                                                                                                    \
        if (!app.Init(&sii))                                                                        \
            return -1;                                                                              \
                                                                                                    \
        if (!init_func(args))                                                                       \
            return -2;                                                                              \
                                                                                                    \
        app.SetStart(new ConsoleStartServer(ip, port));                                             \
        return app.Run();                                                                           \
    }

// The same with a TCP server.
#define QEL_CONSOLE_TCP_SERVER_APPLICATION(name, code, init_func, thread_class, ip, port)           \
    QEL_CONSOLE_SERVER_APPLICATION(name, code, qel::network::TCPServer, init_func, thread_class, ip, port)
