// The smallest worker the server macros accept.
#pragma once

#include <qel/thread/Thread.h>

#include <netinet/in.h>

struct MacroCheckWorker : qel::Thread
{
    MacroCheckWorker(int, const sockaddr_in &) {}
    bool Execute() override { return false; }
};

inline bool MacroCheckInit(const qel::OSStringList &) { return true; }
