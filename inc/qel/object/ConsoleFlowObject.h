// A console flow object: the start object that the application's run loop steps, pass after
// pass, until its state reaches fosExitGame.
#pragma once

#include <qel/object/ConsoleObjectControl.h>
#include <qel/object/Object.h>
#include <qel/platform/BaseApplication.h>
#include <qel/platform/compiler/Property.h>

namespace qel
{
    class ConsoleFlowObject : public Object
    {
    protected:

        bool control_active;                // what ControlActive reads; true on construction

        bool GetControlActive() const { return control_active; }

    public:

        FlowObjectState flow_state;         // fosOK on construction
        ConsoleObjectControl object_control;
        Property<bool> ControlActive;       // bound to GetControlActive by the constructor

    public:

        ConsoleFlowObject();
        virtual ~ConsoleFlowObject();

        virtual void Update() {}            // the work of one pass
        // The flow object that follows this one, and the return of one it handed over to; a
        // console flow object is followed by none, and the run loop only ends at fosExitGame.
        virtual ConsoleFlowObject *GetNextObject();
        virtual void ObjectReturn(ConsoleFlowObject *obj);

        // One pass: the object's own work first, then its control's when ControlActive is true.
        virtual void UpdateObject()
        {
            Update();

            if (ControlActive)
                object_control.Update();
        }
    };
}//namespace qel
