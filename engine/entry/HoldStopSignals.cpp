// Blocks the stop signals, SIGINT and SIGTERM, in the process's main thread before any code
// of the program runs: an entry of .preinit_array, which the dynamic loader calls before the
// constructors of the program's libraries and of the program itself, and so before main. A
// stop in start-up then stays pending until the engine's stop thread takes it (Init starts
// it), and ends the process with 0 instead of killing it by the signal. Every thread inherits
// the mask, and nothing in the program unblocks them. A stop already pending at exec, blocked
// by the parent, stays blocked through the loader's work and is taken the same way.
//
// Before this entry the loader maps and relocates the libraries: a stop in those first
// milliseconds (longer in a sanitizer build, whose runtime may start first) ends the process
// by the signal, as it does any program. systemd counts a service ended by SIGTERM or SIGINT
// as cleanly stopped too.
//
// Only the program links this source, beside its entry; the engine library does not, so a test
// program that links the engine still ends on Ctrl-C until it starts the stop thread itself.
#include <climits>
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
        // The kernel's signal set: signal n is bit n - 1, for signals 1 to _NSIG - 1, and the
        // call refuses a set of any other size (the C library's sigset_t is larger).
        const unsigned long stop_signals = (1UL << (SIGINT - 1)) | (1UL << (SIGTERM - 1));
        static_assert(sizeof(stop_signals) * CHAR_BIT == _NSIG - 1, "the kernel's signal set is one unsigned long");
        syscall(SYS_rt_sigprocmask, SIG_BLOCK, &stop_signals, nullptr, sizeof(stop_signals));
    }

    // Writable, as the loader relocates it (the sanitizers' own entries are so too).
    __attribute__((section(".preinit_array"), used)) void (*hold_stop_signals_entry)(int, char **, char **) = HoldStopSignals;
}//namespace
