// The bare reference server: the floor of the policy server's design, for the benchmark.
//
// Blocking accept on 0.0.0.0:PORT (listen count 128 unless told otherwise); one detached thread per
// connection, on a small stack, that sends the whole file, ends its sending side, waits a
// bounded time for the client's end of stream (discarding what the client sends) and closes.
// Nothing else runs per connection: no logging, no socket options, no bookkeeping.
//
// usage: refserver PORT FILE [--stack-kib N] [--linger-ms N] [--backlog N]

#include "load_file.h"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace
{
    // Written once before the listening socket exists; the workers only read them.
    const char *file_data = nullptr;
    size_t file_size = 0;
    int linger_ms = 5000;

    uint64_t NowMs()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    }

    // Waits for the client's end of stream, at most `linger_ms` in all, so that closing never
    // finds unread bytes (which would reset the connection and could cut the answer short).
    void AwaitEndOfStream(int fd)
    {
        const uint64_t deadline = NowMs() + uint64_t(linger_ms);
        char sink[256];
        for (;;)
        {
            uint64_t now = NowMs();
            if (now >= deadline)
                return;
            pollfd p = {fd, POLLIN, 0};
            int r = poll(&p, 1, int(deadline - now));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return;
            ssize_t n = recv(fd, sink, sizeof sink, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return;
        }
    }

    void *Serve(void *arg)
    {
        const int fd = int(reinterpret_cast<intptr_t>(arg));
        size_t pos = 0;
        while (pos < file_size)
        {
            ssize_t n = send(fd, file_data + pos, file_size - pos, MSG_NOSIGNAL);
            if (n > 0)
                pos += size_t(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;      // the client is gone; nothing is left to do but close
        }
        if (pos == file_size && shutdown(fd, SHUT_WR) == 0)
            AwaitEndOfStream(fd);
        close(fd);
        return nullptr;
    }

    int Listen(int port, int backlog)
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        int one = 1;
        sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(port));
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, backlog) != 0)
        {
            int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        return fd;
    }

    void Pause(long ms)
    {
        timespec ts = {ms / 1000, (ms % 1000) * 1000000};
        nanosleep(&ts, nullptr);
    }
}//namespace

int main(int argc, char **argv)
{
    long stack_kib = 64;
    int backlog = 128;
    int port = 0;
    const char *name = nullptr;

    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "--stack-kib") && i + 1 < argc)
            stack_kib = atol(argv[++i]);
        else if (!strcmp(argv[i], "--linger-ms") && i + 1 < argc)
            linger_ms = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--backlog") && i + 1 < argc)
            backlog = atoi(argv[++i]);
        else if (!port)
            port = atoi(argv[i]);
        else if (!name)
            name = argv[i];
        else
            port = -1;
    }
    if (port <= 0 || port > 65535 || !name || stack_kib < 16 || stack_kib > 65536 || linger_ms < 0 ||
        backlog < 1)
    {
        fprintf(stderr, "usage: refserver PORT FILE [--stack-kib N (16..65536, default 64)] "
                        "[--linger-ms N (default 5000)] [--backlog N (default 128)]\n");
        return 2;
    }

    static std::vector<char> data;
    if (!bench::LoadFile(name, data) || data.empty())
    {
        fprintf(stderr, "[error] cannot read %s, or it is empty\n", name);
        return 2;
    }
    file_data = data.data();
    file_size = data.size();

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 ||
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0 ||
        pthread_attr_setstacksize(&attr, size_t(stack_kib) * 1024) != 0)
    {
        fprintf(stderr, "[error] cannot set up the thread attributes\n");
        return 2;
    }

    int lfd = Listen(port, backlog);
    if (lfd < 0)
    {
        fprintf(stderr, "[error] cannot listen on port %d: %s\n", port, strerror(errno));
        return 2;
    }

    for (;;)
    {
        int fd = accept(lfd, nullptr, nullptr);
        if (fd < 0)
        {
            switch (errno)
            {
            case EINTR:             // a signal
            case ECONNABORTED:      // the client gave up before we got to it
            case EPROTO:
            case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET:
            case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
                continue;           // errors of that one connection: take the next
            case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
                fprintf(stderr, "[problem] accept: %s; backing off\n", strerror(errno));
                Pause(100);         // out of resources: let workers finish and free some
                continue;
            default:
                fprintf(stderr, "[error] accept: %s\n", strerror(errno));
                return 1;
            }
        }
        pthread_t tid;
        int err = pthread_create(&tid, &attr, Serve, reinterpret_cast<void *>(intptr_t(fd)));
        if (err != 0)
        {
            fprintf(stderr, "[problem] no thread for a connection: %s\n", strerror(err));
            close(fd);
            Pause(100);
        }
    }
}
