/*
 * Turns test observations into GoogleTest assertion results with short messages. SameBytes reports
 * both sizes and the first differing offset, EachGotThePolicy sorts each flood client into served,
 * closed, broke off or other, and SanitizerReport returns the line holding the first listed marker
 * it finds in a log.
 */
#include "e2e/harness/Verdicts.h"

#include "e2e/harness/Clients.h"

#include <cerrno>
#include <sstream>

namespace e2e
{
    ::testing::AssertionResult SameBytes(const std::string &got, const std::string &want)
    {
        if (got == want)
            return ::testing::AssertionSuccess();

        size_t at = 0;

        // Stops at the shorter length when one string prefixes the other: "ab" against "abc" gives
        // 2.
        while (at < got.size() && at < want.size() && got[at] == want[at])
            ++at;

        return ::testing::AssertionFailure() << "received " << got.size() << " bytes, want " << want.size()
                                             << "; first difference at byte " << at;
    }

    ::testing::AssertionResult EachGotThePolicy(const std::vector<FloodOutcome> &results, size_t size,
                                                bool closed_allowed)
    {
        size_t served = 0, closed = 0, broke_off = 0, other = 0;
        std::ostringstream others;

        for (size_t i = 0; i < results.size(); i++)
        {
            const FloodOutcome &r = results[i];

            // Tried in this order, so a full clean transfer counts as served before any other case
            // is checked.
            if (r.end == kEndOfStream && r.received == size && r.as_expected)
                ++served;
            else if (closed_allowed && r.received == 0 && EndsClosed(r.end))
                ++closed;
            else if (r.end == kBrokeOff && r.as_expected)
                ++broke_off;
            else if (++other <= 5)
                others << "\n  client " << i << ": " << r.end << " after " << r.received << " of " << size
                       << " bytes" << (r.as_expected ? "" : ", not the expected ones");
        }

        std::ostringstream counts;
        counts << served << " served, " << closed << " closed, " << broke_off << " broke off, " << other << " other";

        if (other == 0)
            return ::testing::AssertionSuccess() << counts.str();

        return ::testing::AssertionFailure() << counts.str() << others.str();
    }

    std::string SanitizerReport(const std::string &log)
    {
        for (const char *mark : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"})
        {
            const size_t at = log.find(mark);

            if (at != std::string::npos)
            {
                // No newline before the mark means it sits on the first line, so the line starts
                // at 0.
                const size_t from = log.rfind('\n', at);
                const size_t begin = from == std::string::npos ? 0 : from + 1;
                // With no newline after the mark, find returns npos and substr takes the rest of
                // the log.
                return log.substr(begin, log.find('\n', at) - begin);
            }
        }

        return std::string();
    }
}//namespace e2e
