// The application entry of a console program: the process entry builds the argument list, the
// initialisation record and the application, then calls ConsoleAppMain, which the program
// defines with one of the macros below (or QEL_CONSOLE_SERVER_APPLICATION in ConsoleServer.h).
#pragma once

#include <qel/platform/ConsoleApplication.h>
#include <qel/platform/os/Linux.h>
#include <qel/type/StringList.h>

// The head of the application entry, with the given parameter names.
#define QEL_CONSOLE_MAIN(sii_name, app_name, arg_name)                          \
    extern "C" int ConsoleAppMain(qel::ConsoleSystemInitInfo &sii_name,        \
                                  qel::ConsoleApplication &app_name,           \
                                  const qel::OSStringList &arg_name)

// The head of the application entry as `sii`, `app` and `args`, with the names of qel in scope.
#define QEL_CONSOLE_MAIN_FUNC                                                   \
    using namespace qel;                                                        \
    QEL_CONSOLE_MAIN(sii, app, args)

// A whole application entry without a server: names the application, initialises it
// (-1 when that fails), hands it `start` and runs it.
#define QEL_CONSOLE_APPLICATION(name, code, start)                              \
    QEL_CONSOLE_MAIN_FUNC                                                       \
    {                                                                           \
        sii.info.ProjectName = OS_TEXT(name);                                   \
        sii.info.ProjectCode = OS_TEXT(code);                                   \
        (void)args;                         /* no arguments are interpreted */  \
                                                                                \
        if (!app.Init(&sii))                                                    \
            return -1;                                                          \
                                                                                \
        app.SetStart(start);                                                    \
        return app.Run();                                                       \
    }

// What the process entry calls; the program defines it with QEL_CONSOLE_MAIN.
extern "C" int ConsoleAppMain(qel::ConsoleSystemInitInfo &, qel::ConsoleApplication &, const qel::OSStringList &);
