/*
 * Object starts enabled and updatable with no super object, and Destroy puts it back to having no
 * super object while turning both flags off. ConsoleObjectControl counts its Update calls in
 * pass_count. ConsoleFlowObject starts active in state fosOK; its GetNextObject returns null and
 * ObjectReturn does nothing.
 */
#include <qel/object/ConsoleFlowObject.h>
#include <qel/object/ConsoleObjectControl.h>
#include <qel/object/Object.h>

namespace qel
{
    Object::Object() : attrib(0), update_allowed(true), enabled(true), super_object(nullptr) {}
    Object::~Object() {}

    void Object::SetSuperObject(graph::ObjectControl *oc) { super_object = oc; }
    void Object::SetEnabled(bool e) { enabled = e; }

    // Only resets state and frees nothing, so the object stays valid to reach after the call.
    void Object::Destroy()
    {
        super_object = nullptr;
        enabled = false;
        update_allowed = false;
    }

    ConsoleObjectControl::ConsoleObjectControl() : pass_count(0) {}
    ConsoleObjectControl::~ConsoleObjectControl() {}

    void ConsoleObjectControl::Update() { ++pass_count; }

    ConsoleFlowObject::ConsoleFlowObject() : control_active(true), flow_state(fosOK)
    {
        qelSetPropertyRead(ControlActive, this, &ConsoleFlowObject::GetControlActive);
    }

    ConsoleFlowObject::~ConsoleFlowObject() {}

    ConsoleFlowObject *ConsoleFlowObject::GetNextObject() { return nullptr; }
    void ConsoleFlowObject::ObjectReturn(ConsoleFlowObject *) {}
}//namespace qel
