// Loading a whole file into memory.
#pragma once

#include <qel/platform/os/Linux.h>
#include <qel/type/BaseString.h>

namespace qel
{
    // Reads the named file whole (relative names against the working directory) into a new
    // buffer that lives until the process ends, and stores its address in *data. Returns the
    // size; 0, with *data untouched, when the file is missing, unreadable, not a regular
    // file, empty, or 2 GiB or larger.
    int64 LoadFileToMemory(const OSString &filename, void **data);
}//namespace qel
