// The verdicts, as GoogleTest assertion results that say what went wrong without printing
// megabytes: SameBytes for one client's bytes, EachGotThePolicy for a flood's outcomes, and
// SanitizerReport for the program's standard error (the process launcher checks it at the end).
#pragma once

#include "e2e/harness/Flood.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace e2e
{
    // Equal byte strings; otherwise says where they part.
    ::testing::AssertionResult SameBytes(const std::string &got, const std::string &want);

    // Every client of a flood got all of `size` expected bytes and a clean end, or, where
    // `closed_allowed`, nothing and a closed connection (an end of stream or a reset); clients
    // that broke off as planned got the expected bytes up to there. Otherwise says how many had
    // each outcome, and what the first few others got.
    ::testing::AssertionResult EachGotThePolicy(const std::vector<FloodOutcome> &results, size_t size,
                                                bool closed_allowed = false);

    // The first line of a sanitizer report in `log`, or an empty text. The program never names
    // a sanitizer itself, so any mention is a report.
    std::string SanitizerReport(const std::string &log);
}//namespace e2e
