// The control of a console flow object. A console control holds no objects of its own; it
// counts the passes it was stepped, which is all a console run needs of it.
#pragma once

#include <qel/platform/os/Linux.h>

namespace qel
{
    class ConsoleObjectControl
    {
        uint64 pass_count;

    public:

        ConsoleObjectControl();
        virtual ~ConsoleObjectControl();

        virtual void Update();      // one pass of the control

        uint64 GetPassCount() const { return pass_count; }

        ConsoleObjectControl(const ConsoleObjectControl &) = delete;
        ConsoleObjectControl &operator=(const ConsoleObjectControl &) = delete;
    };
}//namespace qel
