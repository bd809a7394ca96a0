// Reference-counted blocks and the shared pointer that holds an object through one.
//
// Invariants:
// - A block is made with new for its first owner (count 1, weak 0) and destroys itself inside
//   unref() when its strong count runs out and no weak reference is left; nothing else deletes it.
// - Counts change only by atomic read-modify-write, and a release decides on the value that its
//   own decrement produced, so of several threads releasing the last references exactly one
//   deletes.
// - A pointer that is not empty owns exactly one strong reference to its block.
#pragma once

#include <qel/thread/Atomic.h>

namespace qel
{
    struct RefCount
    {
        atom_int count;     // strong references
        atom_int weak;      // weak references

    public:

        RefCount()
        {
            count = 1;
            weak = 0;
        }

        virtual ~RefCount() {}

        virtual void Delete() = 0;      // releases the held object

        int inc_ref() { return ++count; }

        // Gives one strong reference back. Returns the count left, or 0 when it ran out.
        virtual int unref()
        {
            const int left = count-- - 1;

            if (left > 0)
                return left;

            Delete();

            if (weak <= 0)
                delete this;

            return 0;
        }

        // No weak pointer exists in this system. The weak side is declared and deliberately
        // left undefined, so that a use fails to link instead of racing with unref().
        int inc_ref_weak();
        int unref_weak();
    };

    template<typename T> struct SmartData : public RefCount
    {
        T *data;    // owned; null once Delete() has run

    public:

        SmartData(T *p) { data = p; }
        virtual ~SmartData() { Delete(); }

        void Delete() override
        {
            if (data)
            {
                delete data;
                data = nullptr;
            }
        }
    };

    template<typename T> class WeakPtr;

    template<typename SD, typename T> class _Smart
    {
    protected:

        using SelfClass = _Smart<SD, T>;

        SD *sd;

    public:

        _Smart() : sd(nullptr) {}
        _Smart(const SelfClass &sp) : sd(nullptr) { inc_ref(sp); }

        SelfClass &operator=(const SelfClass &sp)
        {
            inc_ref(sp);
            return *this;
        }

        // Leaves the block alone: giving the reference back is the deriving pointer's job.
        virtual ~_Smart() {}

        // Adopts `p` (which no block holds yet) after giving back the current reference.
        T *set(T *p)
        {
            unref();

            if (!p)
                return nullptr;

            sd = new SD(p);
            return p;
        }

        // Shares the block of `sp`; nothing changes when both already hold the same block.
        void inc_ref(const SelfClass &sp)
        {
            if (sd == sp.sd)
                return;

            unref();
            sd = sp.sd;

            if (sd)
                sd->inc_ref();
        }

        void unref()
        {
            if (sd)
            {
                sd->unref();
                sd = nullptr;
            }
        }

        virtual bool valid() const { return sd; }

        T *get() const { return sd ? sd->data : nullptr; }
        T *operator->() const { return get(); }
        int use_count() const { return sd ? int(sd->count) : 0; }
        bool only() const { return use_count() == 1; }

        bool operator==(const SelfClass &sp) const { return sd == sp.sd; }
        bool operator!=(const SelfClass &sp) const { return sd != sp.sd; }
        bool operator==(const T *p) const { return get() == p; }
        bool operator!=(const T *p) const { return get() != p; }
    };

    template<typename T> class SharedPtr : public _Smart<SmartData<T>, T>
    {
        using BaseClass = _Smart<SmartData<T>, T>;

    public:

        using SelfClass = SharedPtr<T>;

        SharedPtr() {}
        explicit SharedPtr(T *p) { this->set(p); }
        SharedPtr(const SelfClass &sp) : BaseClass() { this->inc_ref(sp); }

        virtual ~SharedPtr() { this->unref(); }

        // True only while the block still holds an object.
        bool valid() const override { return this->sd && this->sd->data; }

        T *operator=(T *p) { return this->set(p); }

        SelfClass &operator=(const SelfClass &sp)
        {
            this->inc_ref(sp);
            return *this;
        }
    };
}//namespace qel
