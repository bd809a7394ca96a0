// The console application frame: initialisation, the start flow object and the run loop.
#pragma once

#include <qel/object/ConsoleFlowObject.h>
#include <qel/type/BaseString.h>

namespace qel
{
    struct SystemInitInfo
    {
        OSString ProjectName;   // display title
        OSString ProjectCode;   // project code
    };

    struct ConsoleSystemInitInfo
    {
        SystemInitInfo info;

    public:

        ConsoleSystemInitInfo();
        virtual ~ConsoleSystemInitInfo();
    };

    // Decides which flow object follows another; a console application may run without one.
    class ConsoleFlowControl
    {
    public:

        virtual ~ConsoleFlowControl() {}
    };

    class ConsoleApplication
    {
    public:

        explicit ConsoleApplication(ConsoleFlowControl *fc);
        virtual ~ConsoleApplication();

        // Prepares the process to run: descriptors 0, 1 and 2 are opened on /dev/null where
        // closed; SIGPIPE is ignored, so that a broken connection does not end the process; SIGINT
        // and SIGTERM are blocked in the calling thread and every thread it creates, and taken
        // by the engine's stop thread, which ends the run, or the process with 0 before Run
        // has begun (a stop already pending ends it here); the soft descriptor limit is raised
        // to the lower of the hard one and the kernel's ceiling (fs.nr_open). False when the
        // application cannot run: no record, a record without a project code, a second Init,
        // too few descriptors free to serve a single client (counted before the stop thread
        // takes its own), or no stop thread.
        virtual bool Init(ConsoleSystemInitInfo *sii);

        // Takes the start object over; the application deletes it when it is destroyed, and
        // deletes an earlier start object when a new one replaces it.
        virtual void SetStart(ConsoleFlowObject *start);

        // Calls the start object's UpdateObject() on the calling thread, pass after pass, and
        // checks before every pass. Returns 1 once its flow_state is fosExitGame (the start
        // object failed), 0 once SIGINT or SIGTERM asked for a stop (they shut every listener
        // down, so a waiting accept returns at once), and 1 at once when the
        // application was not initialised or has no start object.
        virtual int Run();

        ConsoleApplication(const ConsoleApplication &) = delete;
        ConsoleApplication &operator=(const ConsoleApplication &) = delete;

    private:

        // The constructor's argument, kept as given: nothing in the engine reads it.
        [[maybe_unused]] ConsoleFlowControl *flow_control;
        ConsoleFlowObject *start_object;
        bool initialised;
    };
}//namespace qel
