// The control of a console flow object: steps the objects it holds once per pass.
#pragma once

namespace qel
{
    class ConsoleObjectControl
    {
    public:

        ConsoleObjectControl();
        virtual ~ConsoleObjectControl();

        virtual void Update();

        ConsoleObjectControl(const ConsoleObjectControl &) = delete;
        ConsoleObjectControl &operator=(const ConsoleObjectControl &) = delete;
    };
}//namespace qel
