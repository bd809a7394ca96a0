// A member function bound to an object: the object and a pointer to one of its member
// functions, called together. A null `vp_func` means that no function is bound.
#pragma once

#include <qel/object/_Object.h>

#include <cstring>

namespace qel
{
    template<typename RT, typename Func> struct EventFunc
    {
        union
        {
            void *vp_this;
            _Object *this_pointer;
        };

        union
        {
            void *vp_func;
            Func func_pointer;
            ObjectMemberFunc omf;
        };

    public:

        EventFunc() { memset(static_cast<void *>(this), 0, sizeof(*this)); }

        bool operator!() const { return !vp_func; }

        void operator=(void *)                  { memset(static_cast<void *>(this), 0, sizeof(*this)); }
        void operator=(const EventFunc &ef)     { memcpy(static_cast<void *>(this), &ef, sizeof(*this)); }

        bool operator==(void *) const { return !vp_func; }
        bool operator!=(void *) const { return vp_func; }

        // Calls the bound function on the bound object; a virtual function dispatches on the
        // object's own type. Neither is tested for null: see SafeCallEvent.
        template<typename... ARGS> RT operator()(ARGS... args) const
        {
            return (this_pointer->*func_pointer)(args...);
        }
    };
}//namespace qel

#define CallEvent(event_obj, intro)     (event_obj) intro
#define SafeCallEvent(event_obj, intro) { if ((event_obj).vp_func) (event_obj) intro; }
