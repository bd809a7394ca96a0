#include <qel/platform/ConsoleApplication.h>

#include "Descriptors.h"
#include "EngineLog.h"
#include "StopSignal.h"

#include <signal.h>

namespace qel
{
    namespace
    {
        const int run_failed = 1;   // the start object ended the run, or there was none to run
        const int run_stopped = 0;  // a stop signal ended the run

        // Descriptors a server needs beyond those open at Init: the stop thread's two, then its
        // listener, the spare that sheds clients when descriptors run out, the file it loads,
        // and one client.
        const int descriptors_needed = 6;
    }//namespace

    ConsoleSystemInitInfo::ConsoleSystemInitInfo() {}
    ConsoleSystemInitInfo::~ConsoleSystemInitInfo() {}

    ConsoleApplication::ConsoleApplication(ConsoleFlowControl *fc)
        : flow_control(fc), start_object(nullptr), initialised(false)
    {
    }

    ConsoleApplication::~ConsoleApplication()
    {
        delete start_object;

        if (initialised)
            engine::EndStopThread();
    }

    bool ConsoleApplication::Init(ConsoleSystemInitInfo *sii)
    {
        // Before anything opens a descriptor: none of ours may land on a standard one.
        if (!engine::OpenStandardDescriptors())
            return false;

        if (initialised)
        {
            logger::Log(logger::llProblem, "ConsoleApplication::Init: the application is already initialised", -1);
            return false;
        }

        if (!sii || sii->info.ProjectCode.Length() <= 0)
        {
            logger::Log(logger::llProblem, "ConsoleApplication::Init: no project code given", -1);
            return false;
        }

        // A client that closes its connection while a worker sends to it must end only that
        // worker's send (with EPIPE), never the process.
        signal(SIGPIPE, SIG_IGN);

        // Every descriptor a server needs is counted before the first is taken, so that the
        // answer is the same whichever step would run out.
        engine::RaiseDescriptorLimit();
        const int free_now = engine::FreeDescriptors(descriptors_needed);

        if (free_now < descriptors_needed)
        {
            engine::LogF(logger::llError, "ConsoleApplication::Init: fewer than %d descriptors are free (%d): "
                         "the server could never serve a client (raise the limit, e.g. ulimit -n)", descriptors_needed, free_now);
            return false;
        }

        if (!engine::StartStopThread())
            return false;

        initialised = true;
        return true;
    }

    void ConsoleApplication::SetStart(ConsoleFlowObject *start)
    {
        if (start == start_object)
            return;

        delete start_object;
        start_object = start;
    }

    int ConsoleApplication::Run()
    {
        if (!initialised)
        {
            logger::Log(logger::llProblem, "ConsoleApplication::Run: the application is not initialised", -1);
            return run_failed;
        }

        if (!start_object)
        {
            logger::Log(logger::llProblem, "ConsoleApplication::Run: no start object", -1);
            return run_failed;
        }

        engine::BeginRun();

        for (;;)
        {
            if (start_object->flow_state == fosExitGame)
            {
                logger::Log(logger::llLog, "ConsoleApplication::Run: the start object ended the run", -1);
                return run_failed;
            }

            if (const int sig = engine::StopSignal())
            {
                engine::LogF(logger::llLog, "ConsoleApplication::Run: stopped by SIG%s", sigabbrev_np(sig));
                return run_stopped;
            }

            start_object->UpdateObject();
        }
    }
}//namespace qel
