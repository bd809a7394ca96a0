// Fills a descriptor that does not block (a pipe, a FIFO, a terminal) until it takes no more,
// for the tests of a standard error that nobody reads.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <unistd.h>

// Writes `byte` to the non-blocking `fd` until it takes no more: in pages, then one byte at a
// time, as a descriptor too full for a page may still take a few bytes. Returns how many bytes
// it took. A full descriptor ends it with EAGAIN; any other failure ends it too, with errno
// saying why.
inline size_t FillUntilFull(int fd, char byte)
{
    const std::string page(4096, byte);
    size_t filled = 0;

    for (const size_t chunk : {page.size(), size_t(1)})
    {
        ssize_t n;

        while ((n = write(fd, page.data(), chunk)) > 0 || (n < 0 && errno == EINTR))
            filled += static_cast<size_t>(n > 0 ? n : 0);
    }

    return filled;
}
