// Slot(&C::f): the virtual-table slot of a virtual member function, and SlotCount<C>(): the
// number of slots of C's table, for the tests that pin the slot order of a class whose virtual
// functions the engine's closed libraries call by slot.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

// The virtual-table slot of a virtual member function, from its Itanium-ABI representation
// (1 + the slot's byte offset); -1 for a function that is not virtual.
template<typename M> long Slot(M pmf)
{
    static_assert(sizeof(M) == 2 * sizeof(void *), "a pointer to member function is two words");
    uintptr_t word;
    memcpy(&word, &pmf, sizeof(word));
    return (word & 1) ? static_cast<long>((word - 1) / sizeof(void *)) : -1;
}

// The number of slots in the virtual table of the polymorphic class C: the slot that the first
// virtual function of a class derived from C takes. The slot tests use it to show that C has no
// virtual operation beyond the ones they name.
template<typename C> long SlotCount()
{
    struct Probe : C
    {
        virtual void Added() {}
    };

    return Slot(&Probe::Added);
}

// One virtual operation in a table of slot cases: the slot found, the slot it must hold, and
// its name for the failure message.
struct SlotCase
{
    long found;
    long expected;
    const char *name;
};

// Every operation of `cases` holds the slot it must; otherwise names each one that does not.
inline ::testing::AssertionResult SlotsAre(std::initializer_list<SlotCase> cases)
{
    std::string wrong;

    for (const SlotCase &c : cases)
        if (c.found != c.expected)
            wrong += std::string(wrong.empty() ? "" : "; ") + c.name + " in slot " + std::to_string(c.found) +
                     ", not " + std::to_string(c.expected);

    if (wrong.empty())
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << wrong;
}
