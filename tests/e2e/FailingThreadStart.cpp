// A test double of thread creation, linked into a test build of the program with
// --wrap=pthread_create: while a file named "no-more-threads" exists in the working folder,
// every thread creation fails with EAGAIN, as when the system has no threads or stack memory
// left; otherwise the call goes through.
#include <cerrno>
#include <pthread.h>
#include <unistd.h>

extern "C" int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg);

extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    if (access("no-more-threads", F_OK) == 0)
        return EAGAIN;

    return __real_pthread_create(thread, attr, start, arg);
}
