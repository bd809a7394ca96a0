// The run loop's stop signals, SIGINT and SIGTERM, taken by one engine thread and never by a
// handler: no code runs asynchronously, so a stop cannot interrupt a system call half-way or be
// lost between a check and a wait.
//
// From StartStopThread on, the two signals are blocked in the initialising thread, and so in
// every thread it creates later; they stay pending until the stop thread reads them from a
// signalfd. A stop then sets the stop flag and shuts every watched listener down (SHUT_RD),
// which wakes an accept blocked on it at once and refuses new clients. A stop that comes before
// the run has begun ends the process at once with status 0; one already pending when the
// thread starts (a program blocks the signals before main) ends it in StartStopThread
// itself.
//
// The flag and the list of listeners share one lock, so a listener is either shut by the stop
// or watched after it and shut at once.
#pragma once

namespace qel
{
    namespace engine
    {
        // Blocks the stop signals in the calling thread and starts the stop thread. Calls nest:
        // the first starts the thread, the last EndStopThread ends it. False (logged) when
        // the thread cannot start; the signals then stay blocked and nothing takes them.
        bool StartStopThread();

        // Wakes and joins the stop thread, and forgets a stop that came: it is spent with the
        // run it ended. The signals stay blocked, so a stop that comes while the process ends
        // changes nothing.
        void EndStopThread();

        // From now on a stop ends the run, not the process.
        void BeginRun();

        // The signal that asked for the stop, 0 while none came.
        int StopSignal();

        // A listener to shut down on a stop; shut at once when the stop has come already.
        void WatchListener(int fd);

        // Forgets a listener; called before its descriptor is closed, so that a stop never
        // shuts a descriptor that has since been reused.
        void ForgetListener(int fd);
    }//namespace engine
}//namespace qel
