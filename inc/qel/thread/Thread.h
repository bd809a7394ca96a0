// The engine's thread object. Start() runs ProcStartThread(), then Execute() for as long as
// it returns true, then ProcEndThread(), on a new thread of its own; an object whose
// IsExitDelete() is true is deleted by the engine once that thread has ended.
#pragma once

#include <pthread.h>

namespace qel
{
    class Thread
    {
    protected:

        pthread_t thread_id;
        bool started;

    public:

        Thread();

        virtual bool SetCancelState(bool enable, bool async);

        virtual ~Thread();

        virtual bool Execute() = 0;                     // the thread's body; false ends it

        virtual bool ProcStartThread() { return true; } // runs first on the new thread; false skips Execute
        virtual void ProcEndThread() {}                 // runs last on the new thread
        virtual bool IsExitDelete() const { return true; }

        virtual bool Start();
        virtual void Close();
        virtual bool IsCurThread();
        virtual bool Cancel();
        virtual bool Wait(double time_out);

        Thread(const Thread &) = delete;
        Thread &operator=(const Thread &) = delete;
    };
}//namespace qel
