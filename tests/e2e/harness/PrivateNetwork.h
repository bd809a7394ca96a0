// The network namespace every end-to-end test runs in: EnterPrivateNetwork moves the test
// process into a new one with lo up, so that it has its own port 843. The fixture (Fixture.h)
// calls it before each test; a test does not.
#pragma once

#include <string>

namespace e2e
{
    // Moves this thread, and the processes and threads it starts after, into a new network
    // namespace and brings lo up. Without the right to do so directly, a user namespace of its
    // own gives it that right, and keeps it for the next calls. Returns an empty text, or why
    // it failed.
    std::string EnterPrivateNetwork();

    // True when the environment says CI=true: the end-to-end tests then fail where they would
    // otherwise be skipped.
    bool InCI();
}//namespace e2e
