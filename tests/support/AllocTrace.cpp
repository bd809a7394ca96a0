/*
 * Replaces the global new, new[], delete and delete[] so that, while a Recorder lives, each
 * allocation and release is appended to one fixed table of events, and a per-kind countdown can
 * make a chosen allocation throw std::bad_alloc. The Recorder's constructor clears the table and
 * countdowns and turns recording on; its destructor turns it off. The queries scan the table in
 * the order events were recorded. The table, countdowns and flag are file-scope state shared by
 * all of these.
 */
#include "support/AllocTrace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace alloc_trace
{
    namespace
    {
        struct Event
        {
            Kind kind;
            std::uintptr_t addr;
            std::size_t size;
        };

        // The record never grows: an event past this count aborts the test rather than allocating
        // while inside the allocator.
        constexpr int kMaxEvents = 4096;

        Event events[kMaxEvents];
        int event_count = 0;
        std::atomic<bool> recording{false};
        // Index 0 is New, 1 is NewArray. FailAllocation(New, 2) lets two scalar news through (2 to
        // 1, 1 to 0) and makes the third throw.
        int fail_in[2] = {-1, -1};      // countdown to a refused New / NewArray; -1 for none

        void Record(Kind kind, std::uintptr_t addr, std::size_t size)
        {
            if (event_count == kMaxEvents)
            {
                std::fputs("alloc_trace: record full\n", stderr);
                std::abort();
            }

            events[event_count++] = {kind, addr, size};
        }

        void *Allocate(Kind kind, std::size_t size)
        {
            // Read once, so the countdown check and the recording of this call agree even if
            // recording changes meanwhile.
            const bool on = recording.load(std::memory_order_relaxed);

            if (on)
            {
                int &countdown = fail_in[kind == Kind::New ? 0 : 1];

                if (countdown == 0)
                {
                    // Cleared before throwing, so only the one chosen allocation fails.
                    countdown = -1;
                    throw std::bad_alloc();
                }

                if (countdown > 0)
                    --countdown;
            }

            // malloc(0) may return null, which would read as failure; new must succeed for zero
            // bytes.
            void *p = std::malloc(size ? size : 1);

            if (!p)
                throw std::bad_alloc();

            // Recorded only after malloc succeeds, so a refused or failed allocation leaves no
            // event.
            if (on)
                Record(kind, Addr(p), size);

            return p;
        }

        void Release(Kind kind, void *p)
        {
            // Deleting null leaves no event; a release is stored with size 0, before the free,
            // while its address is valid.
            if (p && recording.load(std::memory_order_relaxed))
                Record(kind, Addr(p), 0);

            std::free(p);
        }
    }//namespace

    Recorder::Recorder()
    {
        event_count = 0;
        fail_in[0] = fail_in[1] = -1;
        recording.store(true, std::memory_order_relaxed);
    }

    Recorder::~Recorder()
    {
        recording.store(false, std::memory_order_relaxed);
        fail_in[0] = fail_in[1] = -1;
    }

    void Recorder::FailAllocation(Kind kind, int nth)
    {
        fail_in[kind == Kind::New ? 0 : 1] = nth;
    }

    int Recorder::Count(Kind kind) const
    {
        int n = 0;

        for (int i = 0; i < event_count; ++i)
            n += events[i].kind == kind;

        return n;
    }

    // The first matching new[] wins: if an address is freed and handed out again while recording,
    // the earlier size is returned.
    std::size_t Recorder::ArraySize(std::uintptr_t addr) const
    {
        for (int i = 0; i < event_count; ++i)
            if (events[i].kind == Kind::NewArray && events[i].addr == addr)
                return events[i].size;

        return 0;
    }

    int Recorder::ArrayDeletes(std::uintptr_t addr) const
    {
        int n = 0;

        for (int i = 0; i < event_count; ++i)
            n += events[i].kind == Kind::DeleteArray && events[i].addr == addr;

        return n;
    }

    int Recorder::IndexOf(Kind kind, std::uintptr_t addr) const
    {
        for (int i = 0; i < event_count; ++i)
            if (events[i].kind == kind && events[i].addr == addr)
                return i;

        return -1;
    }

    int Recorder::IndexOfNew(std::size_t size) const
    {
        for (int i = 0; i < event_count; ++i)
            if (events[i].kind == Kind::New && events[i].size == size)
                return i;

        return -1;
    }
}//namespace alloc_trace

// The program's replaceable allocation functions, routed through the recorder. The nothrow
// forms of the library call these.
void *operator new(std::size_t size) { return alloc_trace::Allocate(alloc_trace::Kind::New, size); }
void *operator new[](std::size_t size) { return alloc_trace::Allocate(alloc_trace::Kind::NewArray, size); }
void operator delete(void *p) noexcept { alloc_trace::Release(alloc_trace::Kind::Delete, p); }
void operator delete[](void *p) noexcept { alloc_trace::Release(alloc_trace::Kind::DeleteArray, p); }
// The sized forms ignore the size and record the same Delete or DeleteArray as the unsized ones.
void operator delete(void *p, std::size_t) noexcept { alloc_trace::Release(alloc_trace::Kind::Delete, p); }
void operator delete[](void *p, std::size_t) noexcept { alloc_trace::Release(alloc_trace::Kind::DeleteArray, p); }
