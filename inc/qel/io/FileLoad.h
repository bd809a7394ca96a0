// Loading a whole file into memory.
#pragma once

#include <qel/platform/os/Linux.h>
#include <qel/type/BaseString.h>

namespace qel
{
    // Reads the named regular file whole (the name as given, so a relative one is found in the
    // working directory), until its end whatever size the file system reports, into a new
    // buffer that lives until the process ends, and stores its address in *data. Returns the
    // size; 0, with *data untouched, when the file is missing, unreadable, a directory, a
    // FIFO, a device or a socket (never read, so never waited on), empty, or 2 GiB or
    // larger. Logs one line naming the full path: what it loaded, or why it refused.
    int64 LoadFileToMemory(const OSString &filename, void **data);
}//namespace qel
