// Loading a whole file into memory.
#pragma once

#include <qel/platform/os/Linux.h>
#include <qel/type/BaseString.h>

namespace qel
{
    // Reads the named file whole (relative names against the working directory), until its
    // end whatever size the file system reports, into a new buffer that lives until the
    // process ends, and stores its address in *data. Returns the size; 0, with *data
    // untouched, when the file is missing, unreadable, a directory, empty, or 2 GiB or larger.
    // Every refusal but the empty file is logged with its cause.
    int64 LoadFileToMemory(const OSString &filename, void **data);
}//namespace qel
