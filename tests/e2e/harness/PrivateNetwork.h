// The network namespace every end-to-end test runs in: EnterPrivateNetwork moves the test
// process into one of its own with lo up, so that it has its own port 843. The fixture
// (Fixture.h) calls it; a test does not.
#pragma once

#include <string>

namespace e2e
{
    // Moves this process into a network namespace of its own and brings lo up. Without the
    // right to do so directly, a user namespace of its own gives it that right. Returns an
    // empty text, or why it failed.
    std::string EnterPrivateNetwork();

    // True when the environment says CI=true: the end-to-end tests then fail where they would
    // otherwise be skipped.
    bool InCI();
}//namespace e2e
