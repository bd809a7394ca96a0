// What every part of the end-to-end harness uses: the clock, the policy port, errno as text,
// waiting with a deadline (WaitUntil, from tests/support), whole files read and written, and the
// policies the tests serve (the sample file, pseudo-random bytes).
#pragma once

#include "support/WaitUntil.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace e2e
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;

    constexpr int kPolicyPort = 843;

    std::string ErrnoText(int err);

    // Writes `text` as the whole of the file at `path`; false if it could not.
    bool WriteFile(const std::string &path, const std::string &text);

    // The whole of the file at `path`; empty when it cannot be read.
    std::string ReadFile(const std::string &path);

    // The sample policy that comes with the program.
    std::string SamplePolicy();

    // `size` bytes of a fixed pseudo-random sequence, zero bytes among them.
    std::string PseudoRandomBytes(size_t size);
}//namespace e2e
