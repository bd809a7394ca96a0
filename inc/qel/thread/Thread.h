// The engine's thread object. Start() runs ProcStartThread(), then Execute() for as long as
// it returns true, then ProcEndThread(), on a new detached thread of its own; an object whose
// IsExitDelete() is true is deleted by the engine once that thread has ended, and also at
// once when no thread could be created for it.
//
// Such an object belongs to its thread from Start() on: nothing else may touch it afterwards.
// Wait(), Close() and Cancel() are for objects whose IsExitDelete() is false, which their
// owner deletes itself, and only after Wait() or Close() has seen the thread end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <pthread.h>

// Stack of each thread, in bytes (a guard page comes on top). Threads are made one per
// connection, so the stack is small; sanitizer builds use much larger frames.
#ifndef QEL_THREAD_STACK_SIZE
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_THREAD_STACK_SIZE (512 * 1024)
#else
#define QEL_THREAD_STACK_SIZE (64 * 1024)
#endif
#endif

namespace qel
{
    class Thread
    {
    protected:

        size_t stack_size;          // for the next Start(); a thread that needs more may raise it

    private:

        std::mutex state_lock;      // guards the three below
        std::condition_variable state_changed;
        pthread_t thread_id;
        bool running;               // from a successful Start() until the thread's last step

        static void *ThreadMain(void *self);
        void Finish();

    public:

        Thread();

        // Sets the cancelability of the calling thread, which must be this object's own:
        // `enable` lets Cancel() act at all, `async` lets it act at any instruction instead of
        // at the next cancellation point only. False on another thread.
        virtual bool SetCancelState(bool enable, bool async);

        virtual ~Thread();

        virtual bool Execute() = 0;                     // the thread's body; false ends it

        virtual bool ProcStartThread() { return true; } // runs first on the new thread; false skips Execute
        virtual void ProcEndThread() {}                 // runs last on the new thread
        virtual bool IsExitDelete() const { return true; }

        // Creates the thread, with the signal mask of the calling thread: after an
        // application's Init, SIGINT and SIGTERM are blocked there, so a stop signal never cuts
        // the thread's work. False when it is still running or no thread could be created
        // (logged at most once a second).
        virtual bool Start();

        // Cancels the thread when it runs and waits for its end.
        virtual void Close();

        // True on this object's own thread while it runs.
        virtual bool IsCurThread();

        // Asks the running thread to stop at its next cancellation point (a blocking call):
        // the thread unwinds, skips ProcEndThread() and ends. False when it is not running.
        virtual bool Cancel();

        // Waits until the thread has ended, at most `time_out` seconds (no limit when
        // negative). True when it is not running (any more); false on its own thread.
        virtual bool Wait(double time_out);

        Thread(const Thread &) = delete;
        Thread &operator=(const Thread &) = delete;
    };
}//namespace qel
