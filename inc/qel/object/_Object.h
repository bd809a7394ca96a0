// The root class of the engine's objects.
#pragma once

namespace qel
{
    class _Object
    {
    public:

        virtual ~_Object() {}
    };

    // A member function of an object that takes nothing and returns nothing.
    typedef void (_Object::*ObjectMemberFunc)();
}//namespace qel
