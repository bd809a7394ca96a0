// The smallest worker and argument check the server macros accept.
#pragma once

#include <qel/thread/Thread.h>

#include <netinet/in.h>

struct MacroCheckWorker : qel::Thread
{
    MacroCheckWorker(int, const sockaddr_in &) {}
    bool Execute() override { return false; }
};

// Accepts an empty argument list only, so that a test can make the check fail.
inline bool MacroCheckInit(const qel::OSStringList &args) { return args.GetCount() == 0; }
