// A test fixture that records the program's new, new[], delete and delete[] calls while a
// Recorder lives, and can make a chosen allocation throw std::bad_alloc. It lets a test see
// which buffer an object kept, how large that buffer was, in what order things were freed,
// and that a buffer was released exactly once. Link AllocTrace.cpp into the test program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace alloc_trace
{
    enum class Kind { New, NewArray, Delete, DeleteArray };

    // Addresses are compared as numbers, taken while the pointer is still valid: a pointer's
    // own value must not be used once it has been freed.
    inline std::uintptr_t Addr(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

    // Records from construction to destruction; one Recorder at a time, used on one thread.
    class Recorder
    {
    public:

        Recorder();
        ~Recorder();

        Recorder(const Recorder &) = delete;
        Recorder &operator=(const Recorder &) = delete;

        // The allocation of `kind` (New or NewArray) that comes `nth` after this call, counting
        // from 0, throws std::bad_alloc instead of allocating.
        void FailAllocation(Kind kind, int nth = 0);

        int Count(Kind kind) const;

        // The size asked of the new[] that returned `addr` while recording, or 0 when none did.
        std::size_t ArraySize(std::uintptr_t addr) const;
        std::size_t ArraySize(const void *p) const { return ArraySize(Addr(p)); }

        // How many times `addr` was released with delete[] while recording.
        int ArrayDeletes(std::uintptr_t addr) const;

        // Position in the record of the first event of `kind` on `addr`, or -1.
        int IndexOf(Kind kind, std::uintptr_t addr) const;

        // Position in the record of the first scalar new of `size` bytes, or -1.
        int IndexOfNew(std::size_t size) const;
    };
}//namespace alloc_trace
