// The engine's object: attribute bits and the queries on them.
#pragma once

#include <qel/object/_Object.h>
#include <qel/platform/os/Linux.h>

namespace qel
{
    namespace graph
    {
        class ObjectControl;
    }//namespace graph

    class Object : public _Object
    {
    public:

        enum ObjectAttrib
        {
            oaUpdate    = 1,
            oaVisual    = 2,
            oaProcEvent = 4,
            oaFlow      = 8,
            oaControl   = 16,
            oaRes       = 32,
            oaGUI       = 64,
            oaRadio     = 128,
            oaKeyFocus  = 256,
        };

        enum ObjectClas
        {
            ocName = 0,
            ocControl,
            ocUpdate,
            ocVisual,
            ocProcEvent,
            ocRes,
            ocGUI,
            ocAlign,
            ocRadio,
            ocKeyFocus,
            ocEnd,
        };

    protected:

        uint32 attrib;                      // ObjectAttrib bits; none set on construction
        bool update_allowed;                // the ocUpdate test needs it besides oaUpdate; true on construction
        bool enabled;
        graph::ObjectControl *super_object; // the control this object belongs to, if any

    public:

        Object();
        virtual ~Object();

        virtual void SetSuperObject(graph::ObjectControl *oc);
        virtual void SetEnabled(bool e);

#include <qel/object/Object.Attrib.h>

        // Releases the object's ties before its owner deletes it: it leaves its control, is
        // disabled and from then on fails the update test.
        virtual void Destroy();
    };
}//namespace qel
