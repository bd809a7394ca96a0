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

        // False when the application cannot run.
        virtual bool Init(ConsoleSystemInitInfo *sii);

        // Takes the start object over; the application deletes it when it is destroyed.
        virtual void SetStart(ConsoleFlowObject *start);

        // Calls the start object's UpdateObject() pass after pass until its flow_state is
        // fosExitGame or a stop signal arrives; returns the process's exit code.
        virtual int Run();

        ConsoleApplication(const ConsoleApplication &) = delete;
        ConsoleApplication &operator=(const ConsoleApplication &) = delete;

    private:

        ConsoleFlowControl *flow_control;
        ConsoleFlowObject *start_object;
        bool initialised;
    };
}//namespace qel
