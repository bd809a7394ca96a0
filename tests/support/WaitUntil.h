// WaitUntil: waiting with a deadline for what another process or thread does. A test never
// sleeps for a set time to let something happen; it polls for it, and fails when the deadline
// passes first.
#pragma once

#include <poll.h>

#include <chrono>

// Polls `done` every few milliseconds until it holds or `limit` has passed; true when it held.
template<typename F> bool WaitUntil(F done, std::chrono::milliseconds limit)
{
    const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + limit;

    for (;;)
    {
        if (done())
            return true;

        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        poll(nullptr, 0, 2);
    }
}
