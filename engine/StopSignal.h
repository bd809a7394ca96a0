// The run loop's stop signals, SIGINT and SIGTERM. While they are armed, their handler records
// the signal and writes a byte into a wake pipe, so that a thread waiting in poll() on the
// pipe's read end (an accept, say) wakes at once and the run loop sees the stop.
#pragma once

#include <signal.h>

namespace qel
{
    namespace engine
    {
        // Arms the handlers for the calling process: clears an earlier stop, opens the wake pipe
        // once, installs the handlers and unblocks the signals on the calling thread. Arms
        // nest; the last Disarm restores the dispositions found by the first Arm.
        void ArmStopSignals();
        void DisarmStopSignals();

        // The signal that asked for the stop, 0 while none came.
        int StopSignal();

        // The wake pipe's read end, readable once a stop came; -1 when there is no pipe.
        int StopWakeFd();

        // The signal mask a new thread starts with: the stop signals blocked, the others as
        // the arming thread had them when the signals were armed (as the calling thread has
        // them, while they are not armed). Worked out once per Arm, not per thread.
        void NewThreadSignalMask(sigset_t *mask);
    }//namespace engine
}//namespace qel
