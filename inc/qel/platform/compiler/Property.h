// A value read through a bound getter. The setter slot is kept for the binding macros, but a
// property is never assigned from a value: a write with no setter bound would call through a
// null member pointer, so the mistake is a compile error instead.
#pragma once

#include <qel/platform/compiler/EventFunc.h>

namespace qel
{
    template<typename T> struct Property
    {
        void *owner;    // the object whose functions are bound; set by the binding macros

        EventFunc<T, T (_Object::*)() const> Get;
        EventFunc<void, void (_Object::*)(const T &)> Set;

    public:

        Property() : owner(nullptr) {}

        operator T() const { return Get(); }

        Property(const Property &) = delete;
        Property &operator=(const Property &) = delete;
    };
}//namespace qel

// Binding macros: `tp` is the object, `get` and `set` pointers to its member functions. The
// function is stored through its own member-pointer type, which shares its storage with `omf`.
#define qelSetPropertyRead(name, tp, get)                                                           \
    {                                                                                               \
        (name).owner = (tp);                                                                        \
        (name).Get.this_pointer = (tp);                                                             \
        (name).Get.func_pointer = static_cast<decltype((name).Get.func_pointer)>(get);              \
    }

#define qelSetPropertyWrite(name, tp, set)                                                          \
    {                                                                                               \
        (name).owner = (tp);                                                                        \
        (name).Set.this_pointer = (tp);                                                             \
        (name).Set.func_pointer = static_cast<decltype((name).Set.func_pointer)>(set);              \
    }

#define qelSetProperty(name, tp, get, set)      \
    {                                           \
        qelSetPropertyRead(name, tp, get);      \
        qelSetPropertyWrite(name, tp, set);     \
    }
