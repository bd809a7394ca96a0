// An integer changed only by atomic read-modify-write operations (full barriers), never a lock.
#pragma once

namespace qel
{
    template<typename T> class atom
    {
        volatile T value;

        // A single ordinary read of the value. Made as a relaxed atomic load: the same one
        // instruction, and a data-race checker sees that it is meant to race with the writers.
        T load() const { return __atomic_load_n(&value, __ATOMIC_RELAXED); }

    public:

        atom() { value = 0; }
        atom(const T nv) { value = nv; }

        operator T() const { return load(); }

        // Stores nv atomically and returns the value read back afterwards.
        T operator=(const T nv)
        {
            __atomic_exchange_n(&value, nv, __ATOMIC_SEQ_CST);
            return load();
        }

        T operator++()    { return __atomic_add_fetch(&value, 1, __ATOMIC_SEQ_CST); }   // the value after
        T operator--()    { return __atomic_sub_fetch(&value, 1, __ATOMIC_SEQ_CST); }   // the value after
        T operator++(int) { return __atomic_fetch_add(&value, 1, __ATOMIC_SEQ_CST); }   // the value before
        T operator--(int) { return __atomic_fetch_sub(&value, 1, __ATOMIC_SEQ_CST); }   // the value before

        T operator+=(const T v) { return __atomic_add_fetch(&value, v, __ATOMIC_SEQ_CST); }
        T operator-=(const T v) { return __atomic_sub_fetch(&value, v, __ATOMIC_SEQ_CST); }
        T operator&=(const T v) { return __atomic_and_fetch(&value, v, __ATOMIC_SEQ_CST); }
        T operator|=(const T v) { return __atomic_or_fetch(&value, v, __ATOMIC_SEQ_CST); }
        T operator^=(const T v) { return __atomic_xor_fetch(&value, v, __ATOMIC_SEQ_CST); }

        bool operator==(const T v) const { return load() == v; }
        bool operator!=(const T v) const { return load() != v; }

        atom(const atom &) = delete;
        atom &operator=(const atom &) = delete;
    };

    using atom_int = atom<int>;
}//namespace qel
