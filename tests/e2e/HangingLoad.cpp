// A test double of the policy loader, linked into a test build of the program with --wrap on
// qel::LoadFileToMemory: the load never ends, as on a start-up that hangs, so that only a stop
// can end the process.
#include <qel/io/FileLoad.h>

#include <poll.h>

// The loader's symbol, qel::LoadFileToMemory(const qel::OSString &, void **), with the prefix
// the linker's --wrap gives the replacement.
extern "C" qel::int64 __wrap__ZN3qel16LoadFileToMemoryERKNS_10BaseStringIcEEPPv(const qel::OSString &, void **)
{
    for (;;)
        poll(nullptr, 0, -1);
}
