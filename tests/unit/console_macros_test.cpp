// The application entries that the macros of Console.h and ConsoleServer.h define, driven
// with an application whose Init and Run give what the test asks: -1 when Init fails, before
// anything else; -2 when a server's argument check fails; otherwise exactly what Run returned.
#include <qel/ConsoleServer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The entries of tests/build/macros/, renamed by console_macros_test.cmake.
#define MACRO_ENTRY(name) \
    extern "C" int name(qel::ConsoleSystemInitInfo &, qel::ConsoleApplication &, const qel::OSStringList &)
MACRO_ENTRY(PlainAppMain);
MACRO_ENTRY(ServerAppMain);
MACRO_ENTRY(TcpServerAppMain);

namespace
{
    // Records the calls it gets; Init and Run answer as it was told.
    struct ScriptedApplication : qel::ConsoleApplication
    {
        bool init_result;
        int run_result;
        std::vector<std::string> calls;

        ScriptedApplication(bool init, int run) : ConsoleApplication(nullptr), init_result(init), run_result(run) {}

        bool Init(qel::ConsoleSystemInitInfo *) override
        {
            calls.push_back("Init");
            return init_result;
        }

        void SetStart(qel::ConsoleFlowObject *start) override
        {
            calls.push_back("SetStart");
            ConsoleApplication::SetStart(start);    // deletes it with the application
        }

        int Run() override
        {
            calls.push_back("Run");
            return run_result;
        }
    };

    using Entry = int (*)(qel::ConsoleSystemInitInfo &, qel::ConsoleApplication &, const qel::OSStringList &);
}//namespace

TEST(ConsoleMacros, EntryResults)
{
    struct EntryCase { const char *name; Entry entry; bool checks_arguments; };
    const EntryCase entries[] = {
        {"QEL_CONSOLE_APPLICATION", PlainAppMain, false},
        {"QEL_CONSOLE_SERVER_APPLICATION", ServerAppMain, true},
        {"QEL_CONSOLE_TCP_SERVER_APPLICATION", TcpServerAppMain, true},
    };

    using Calls = std::vector<std::string>;
    const Calls all = {"Init", "SetStart", "Run"};

    struct Case { const char *name; bool init; bool bad_arguments; int run; int result; Calls calls; };
    const Case cases[] = {
        {"Init fails", false, false, 0, -1, {"Init"}},
        {"Init fails, arguments refused too", false, true, 0, -1, {"Init"}},
        {"arguments refused", true, true, 0, -2, {"Init"}},
        {"Run gives 0", true, false, 0, 0, all},
        {"Run gives 1", true, false, 1, 1, all},
        {"Run gives -7", true, false, -7, -7, all},
    };

    for (const EntryCase &e : entries)
        for (const Case &c : cases)
        {
            if (c.bad_arguments && c.init && !e.checks_arguments)
                continue;   // no argument check to fail

            SCOPED_TRACE(std::string(e.name) + ", " + c.name);
            qel::OSStringList args;

            if (c.bad_arguments)
                args.Add(qel::OSString("refused"));

            qel::ConsoleSystemInitInfo sii;
            ScriptedApplication app(c.init, c.run);

            EXPECT_EQ(e.entry(sii, app, args), c.result);
            EXPECT_EQ(app.calls, c.calls);
            EXPECT_STREQ(sii.info.ProjectName.c_str(), "Check");
            EXPECT_STREQ(sii.info.ProjectCode.c_str(), "check");
        }
}
