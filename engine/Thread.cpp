#include <qel/thread/Thread.h>

#include "EngineLog.h"

#include <chrono>

namespace qel
{
    namespace
    {
        engine::LogLimit start_failure_limit;
    }//namespace

    Thread::Thread() : stack_size(QEL_THREAD_STACK_SIZE), thread_id(), running(false) {}

    Thread::~Thread()
    {
        std::lock_guard<std::mutex> guard(state_lock);

        if (running)
            logger::Log(logger::llError, "Thread: object deleted while its thread runs", -1);
    }

    void *Thread::ThreadMain(void *self)
    {
        Thread *t = static_cast<Thread *>(self);

        try
        {
            if (t->ProcStartThread())
                while (t->Execute()) {}

            t->ProcEndThread();
        }
        catch (...)     // a cancellation unwinds through here; so would an escaping exception
        {
            t->Finish();
            throw;
        }

        t->Finish();
        return nullptr;
    }

    // The thread's last step. The object is read before the end is announced: once it is,
    // the owner of an object that does not delete itself may delete it at any moment.
    void Thread::Finish()
    {
        const bool exit_delete = IsExitDelete();

        {
            std::lock_guard<std::mutex> guard(state_lock);
            running = false;
            state_changed.notify_all();
        }

        if (exit_delete)
            delete this;
    }

    bool Thread::Start()
    {
        std::unique_lock<std::mutex> guard(state_lock);

        if (running)
        {
            logger::Log(logger::llHint, "Thread::Start: the thread is already running", -1);
            return false;
        }

        pthread_attr_t attr;
        int err = pthread_attr_init(&attr);

        if (err == 0)
        {
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
            err = pthread_attr_setstacksize(&attr, stack_size);

            // The lock is held until the id is stored: the thread cannot finish, and so
            // cannot delete the object, before Start is done with it.
            if (err == 0)
                err = pthread_create(&thread_id, &attr, ThreadMain, this);

            pthread_attr_destroy(&attr);
        }

        if (err == 0)
        {
            running = true;
            return true;
        }

        guard.unlock();
        start_failure_limit.Log(logger::llProblem, "Thread::Start: cannot create a thread", err);

        // Nothing else will ever delete an object that deletes itself at its thread's end.
        if (IsExitDelete())
            delete this;

        return false;
    }

    bool Thread::SetCancelState(bool enable, bool async)
    {
        if (!IsCurThread())
            return false;

        int old;
        return pthread_setcancelstate(enable ? PTHREAD_CANCEL_ENABLE : PTHREAD_CANCEL_DISABLE, &old) == 0
            && pthread_setcanceltype(async ? PTHREAD_CANCEL_ASYNCHRONOUS : PTHREAD_CANCEL_DEFERRED, &old) == 0;
    }

    bool Thread::IsCurThread()
    {
        std::lock_guard<std::mutex> guard(state_lock);
        return running && pthread_equal(thread_id, pthread_self());
    }

    bool Thread::Cancel()
    {
        std::lock_guard<std::mutex> guard(state_lock);

        // While `running` holds, the thread has not passed Finish, so its id is still valid.
        return running && pthread_cancel(thread_id) == 0;
    }

    void Thread::Close()
    {
        if (Cancel() && !IsCurThread())
            Wait(-1);
    }

    bool Thread::Wait(double time_out)
    {
        std::unique_lock<std::mutex> guard(state_lock);

        if (running && pthread_equal(thread_id, pthread_self()))
            return false;

        auto ended = [this] { return !running; };

        if (time_out < 0)
        {
            state_changed.wait(guard, ended);
            return true;
        }

        const double longest = 1e9;    // seconds; keeps the deadline in range
        const double seconds = time_out > 0 ? (time_out < longest ? time_out : longest) : 0;   // NaN waits not at all

        return state_changed.wait_for(guard, std::chrono::duration<double>(seconds), ended);
    }
}//namespace qel
