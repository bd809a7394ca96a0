// A pseudo-terminal for the tests of a terminal as standard error: the test holds the master,
// the program under test gets the terminal itself (the slave).
#pragma once

#include "support/FillUntilFull.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

struct PseudoTerminal
{
    int master = -1;
    int slave = -1;         // opened as a program's standard error would be: blocking
    std::string name;       // the slave's path
};

// Opens a pseudo-terminal, its master with O_RDWR | O_NOCTTY | O_CLOEXEC and `master_flags`
// (O_NONBLOCK for a test that reads only what is there). Both descriptors are the caller's to
// close. False on failure, with errno saying why and nothing left open.
inline bool OpenPseudoTerminal(PseudoTerminal &pty, int master_flags = 0)
{
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | master_flags);

    if (pty.master >= 0 && grantpt(pty.master) == 0 && unlockpt(pty.master) == 0 && ptsname(pty.master))
    {
        pty.name = ptsname(pty.master);
        pty.slave = open(pty.name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }

    if (pty.slave >= 0)
        return true;

    const int err = errno;

    if (pty.master >= 0)
        close(pty.master);

    pty.master = -1;
    errno = err;
    return false;
}

// Fills the terminal with `byte` through a non-blocking descriptor of its own until it takes no
// more, as a terminal that nobody reads ends up. Returns how many bytes it took; 0 with errno
// set when it could not be opened.
inline size_t FillPseudoTerminal(const PseudoTerminal &pty, char byte)
{
    const int fd = open(pty.name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return 0;

    const size_t filled = FillUntilFull(fd, byte);
    close(fd);
    return filled;
}
