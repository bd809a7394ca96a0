// Blocks the stop signals, SIGINT and SIGTERM, in the process's main thread before any code
// of the program runs: an entry of .preinit_array, which the dynamic loader calls before the
// constructors of the program's libraries and of the program itself, long before the argument
// list is built. A stop in start-up then stays pending until the engine's stop thread takes it
// (Init starts it), and ends the process with 0 instead of killing it by the signal. Every
// thread inherits the mask, and nothing in the program unblocks them.
//
// The loader's own work before this entry cannot be covered: a stop in that first moment
// still ends the process by the signal.
//
// Only the program links this source, beside its entry; the engine library does not, so a test
// program that links the engine still ends on Ctrl-C until it starts the stop thread itself.
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
    // The system call itself, not the C library's wrapper: a sanitizer's runtime, which
    // intercepts that wrapper, may initialise from .preinit_array after this entry. With these
    // arguments the call cannot fail.
    void HoldStopSignals(int, char **, char **)
    {
        // The kernel's signal set: signal n is bit n - 1.
        const unsigned long stop_signals = (1UL << (SIGINT - 1)) | (1UL << (SIGTERM - 1));
        syscall(SYS_rt_sigprocmask, SIG_BLOCK, &stop_signals, nullptr, sizeof(stop_signals));
    }

    // Writable, as the loader relocates it (the sanitizers' own entries are so too).
    __attribute__((section(".preinit_array"), used)) void (*hold_stop_signals_entry)(int, char **, char **) = HoldStopSignals;
}//namespace
