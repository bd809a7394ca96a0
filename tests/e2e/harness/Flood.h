// Many clients at once: Flood drives up to thousands of clients of 127.0.0.1:843 from one epoll
// loop, each planned to read to the end or to break off (ClientPlan), and checks every byte as
// it arrives (FloodOutcome). EachGotThePolicy (Verdicts.h) judges the outcomes.
#pragma once

#include "e2e/harness/Common.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e
{
    // What one client of a flood does after sending the request. Flood clients always send it,
    // as web-player clients do: when more clients connect at once than the listen count, the
    // kernel may drop the last step of a handshake (a SYN cookie's ACK) without a trace on the
    // server's side, and only a client that sends something gets its connection through.
    struct ClientPlan
    {
        size_t break_off_after = SIZE_MAX;  // closes once it has received this many bytes
        bool reset = false;                 // breaks off with a reset (SO_LINGER 0), not a close
    };

    constexpr const char *kBrokeOff = "broke off";

    // What one client of a flood received, checked as it came in against the expected bytes.
    struct FloodOutcome
    {
        size_t received = 0;
        bool as_expected = true;    // every byte received matched the expected one at its place
        std::string end;            // as in Received, or kBrokeOff when it broke off as planned
    };

    // `plans.size()` clients on 127.0.0.1:843, at most `in_flight` connected or connecting at
    // once, all driven by one epoll loop of this thread; each sends the policy request, and what
    // it receives is compared with `expected` on the way. A client not done within `limit` ends
    // "timed out".
    std::vector<FloodOutcome> Flood(const std::string &expected, const std::vector<ClientPlan> &plans,
                                    size_t in_flight, std::chrono::milliseconds limit);
}//namespace e2e
