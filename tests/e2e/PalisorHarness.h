// The end-to-end harness, all of it: each test process moves into a network namespace of its
// own (lo up), starts the real palisor there in a temporary folder holding the policy under
// test, and talks to it over 127.0.0.1:843 with plain TCP clients. Every wait polls with a
// deadline. Each test runs in its own process (CTest runs one test per process), so each has
// its own namespace and its own port 843.
//
// The parts, in tests/e2e/harness/ (built into the library palisor_e2e_harness):
//   Fixture.h         PalisorTest: the namespace, the folder `dir`, Start(policy), Spawn, Program()
//   Process.h         Launch (how the program starts) and Palisor (the running program)
//   Clients.h         one client at a time: connect, send, ReadToEnd, Fetch; ListenOn
//   Flood.h           thousands of clients from one epoll loop, each with its plan
//   Verdicts.h        SameBytes, EachGotThePolicy, SanitizerReport
//   SocketTable.h     the kernel's TCP socket table: IsListening, TcpSockets
//   PrivateNetwork.h  the namespace set-up, used by the fixture
//   Common.h          the clock, WaitUntil, files, the sample and pseudo-random policies
#pragma once

#include "e2e/harness/Clients.h"
#include "e2e/harness/Common.h"
#include "e2e/harness/Fixture.h"
#include "e2e/harness/Flood.h"
#include "e2e/harness/Process.h"
#include "e2e/harness/SocketTable.h"
#include "e2e/harness/Verdicts.h"
