// Load generator for the policy server.
//
// Every client thread keeps a fixed number of TCP connections in flight with its own epoll set.
// A connection connects without blocking, optionally sends the policy request, reads to end of
// stream comparing every byte with the expected file, closes, and is replaced at once. Only a
// connection that received exactly the expected bytes and then end of stream is a success;
// anything else is counted under the failure it met and never as a success.
//
// Bounds: targets must be loopback addresses; a run stops opening connections at its deadline
// (never later than 600 s) or once its connection count is used up, and then waits at most
// --drain seconds for the ones still in flight; no connection may take longer than --timeout.
//
// --probe measures a server's start instead: it retries one connection until a first correct
// answer (or the deadline) and prints the wall-clock time of that answer.

#include "load_file.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace
{
    const char kRequest[] = "<policy-file-request/>";      // sent with its terminating zero byte
    const size_t kRequestSize = sizeof(kRequest);           // 22 characters and the zero byte

    const double kMaxSeconds = 600.0;
    const long kMaxCount = 50000000;
    const int kMaxThreads = 64;
    const int kMaxInFlight = 20000;                         // over all threads

    uint64_t NowNs(clockid_t clock = CLOCK_MONOTONIC)
    {
        timespec ts;
        clock_gettime(clock, &ts);
        return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
    }

    struct Options
    {
        std::string addr = "127.0.0.1";
        int port = 843;
        int threads = 1;
        int inflight = 1;           // per thread
        double duration = 0;        // seconds; 0: not given
        long count = 0;             // connections in total; 0: not given
        std::string expect;
        bool request = true;
        double timeout = 10;        // seconds one connection may take
        int hold_ms = 0;            // pause between connecting and reading
        int ramp_ms = 0;            // the first connections are opened over this time
        double drain = -1;          // seconds to wait for the last connections; -1: --timeout
        bool probe = false;
        bool quiet = false;
    };

    void Usage()
    {
        fprintf(stderr,
            "usage: loadgen --expect FILE [--port N] [--addr 127.x.y.z] [--threads T] [--inflight N]\n"
            "               [--duration S] [--count C] [--request | --no-request] [--timeout S]\n"
            "               [--hold-ms MS] [--ramp-ms MS] [--drain S] [--probe] [--quiet]\n"
            "  --inflight is per thread; the run ends at --duration or after --count connections,\n"
            "  whichever comes first (5 s when neither is given, never more than 600 s).\n"
            "  --hold-ms waits that long after connecting (and sending the request) before reading.\n"
            "  --ramp-ms spreads the opening of the first connections over that time.\n"
            "  --drain bounds the wait for the connections in flight at the end (default: --timeout);\n"
            "  those still open then are reported as unfinished.\n"
            "  --probe retries one connection until the first correct answer (deadline: --duration,\n"
            "  10 s by default) and prints its wall-clock time.\n");
    }

    bool ParseNumber(const char *text, double lo, double hi, double &out)
    {
        char *end = nullptr;
        errno = 0;
        double v = strtod(text, &end);
        if (errno || end == text || *end || !(v >= lo && v <= hi))
            return false;
        out = v;
        return true;
    }

    bool ParseOptions(int argc, char **argv, Options &o)
    {
        for (int i = 1; i < argc; ++i)
        {
            std::string a = argv[i];
            auto value = [&](double lo, double hi, double &out) {
                if (i + 1 >= argc || !ParseNumber(argv[i + 1], lo, hi, out))
                {
                    fprintf(stderr, "[error] %s needs a number in [%g, %g]\n", a.c_str(), lo, hi);
                    return false;
                }
                ++i;
                return true;
            };
            double v = 0;

            if (a == "--addr" && i + 1 < argc)          o.addr = argv[++i];
            else if (a == "--expect" && i + 1 < argc)   o.expect = argv[++i];
            else if (a == "--port")                     { if (!value(1, 65535, v)) return false; o.port = int(v); }
            else if (a == "--threads")                  { if (!value(1, kMaxThreads, v)) return false; o.threads = int(v); }
            else if (a == "--inflight")                 { if (!value(1, kMaxInFlight, v)) return false; o.inflight = int(v); }
            else if (a == "--duration")                 { if (!value(0.001, kMaxSeconds, v)) return false; o.duration = v; }
            else if (a == "--count")                    { if (!value(1, kMaxCount, v)) return false; o.count = long(v); }
            else if (a == "--timeout")                  { if (!value(0.001, 120, v)) return false; o.timeout = v; }
            else if (a == "--hold-ms")                  { if (!value(0, 60000, v)) return false; o.hold_ms = int(v); }
            else if (a == "--ramp-ms")                  { if (!value(0, 60000, v)) return false; o.ramp_ms = int(v); }
            else if (a == "--drain")                    { if (!value(0, 120, v)) return false; o.drain = v; }
            else if (a == "--request")                  o.request = true;
            else if (a == "--no-request")               o.request = false;
            else if (a == "--probe")                    o.probe = true;
            else if (a == "--quiet")                    o.quiet = true;
            else
            {
                fprintf(stderr, "[error] unknown or incomplete option %s\n", a.c_str());
                return false;
            }
        }

        if (o.expect.empty())
        {
            fprintf(stderr, "[error] --expect FILE is required\n");
            return false;
        }
        if (long(o.threads) * o.inflight > kMaxInFlight)
        {
            fprintf(stderr, "[error] threads x inflight must not exceed %d\n", kMaxInFlight);
            return false;
        }
        if (o.duration == 0)
            o.duration = o.probe ? 10 : (o.count ? kMaxSeconds : 5);
        if (o.drain < 0)
            o.drain = o.timeout;
        return true;
    }

    // Only 127.0.0.0/8 is a target: the servers measured here run on this machine.
    bool LoopbackAddress(const std::string &text, sockaddr_in &sa)
    {
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        if (inet_pton(AF_INET, text.c_str(), &sa.sin_addr) != 1)
            return false;
        return (ntohl(sa.sin_addr.s_addr) >> 24) == 127;
    }

    // What one thread counted. Latencies (connect start to end of stream, in microseconds)
    // are kept for successes only.
    struct Tally
    {
        long successes = 0;
        long in_window = 0;         // successes that finished before the run's deadline
        long connect_errors = 0;    // the connection was never established
        long resets = 0;            // reset (or broken pipe) after it was established
        long mismatches = 0;        // bytes differ from the file, or too few or too many
        long timeouts = 0;          // not finished within --timeout
        long errors = 0;            // any other failure (no descriptor, unexpected errno)
        long unfinished = 0;        // still in flight when the drain after the deadline ended
        uint64_t last_done_ns = 0;
        std::vector<uint32_t> latencies_us;

        void Add(const Tally &t)
        {
            successes += t.successes;
            in_window += t.in_window;
            connect_errors += t.connect_errors;
            resets += t.resets;
            mismatches += t.mismatches;
            timeouts += t.timeouts;
            errors += t.errors;
            unfinished += t.unfinished;
            last_done_ns = std::max(last_done_ns, t.last_done_ns);
            latencies_us.insert(latencies_us.end(), t.latencies_us.begin(), t.latencies_us.end());
        }

        long Failures() const { return connect_errors + resets + mismatches + timeouts + errors; }
    };

    // The state that all client threads share: the target, the expected bytes and the limits.
    struct Shared
    {
        Options opt;
        sockaddr_in target;
        std::vector<char> expected;
        uint64_t start_ns = 0;
        uint64_t end_ns = 0;                // no new connection is opened from then on
        std::atomic<long> tickets{0};       // connections opened so far, against --count

        bool TakeTicket()
        {
            return opt.count == 0 || tickets.fetch_add(1, std::memory_order_relaxed) < opt.count;
        }
    };

    // One client thread and its connections. Invariant: a slot holds a descriptor exactly when
    // its state is not Idle, and `active` is the number of such slots.
    class ClientThread
    {
    public:

        ClientThread(Shared &shared) : sh(shared), slots(size_t(shared.opt.inflight)), buffer(256 * 1024) {}

        Tally &Result() { return tally; }

        void Run()
        {
            ep = epoll_create1(EPOLL_CLOEXEC);
            if (ep < 0)
            {
                fprintf(stderr, "[error] epoll_create1: %s\n", strerror(errno));
                tally.errors++;
                return;
            }

            tally.latencies_us.reserve(1 << 16);
            const uint64_t ramp_ns = uint64_t(sh.opt.ramp_ms) * 1000000u;
            for (size_t i = 0; i < slots.size(); ++i)
            {
                if (ramp_ns)
                    slots[i].retry_at_ns = sh.start_ns + 1 + ramp_ns * i / slots.size();
                else
                    Open(i, NowNs());
            }

            const uint64_t timeout_ns = uint64_t(sh.opt.timeout * 1e9);
            const uint64_t drain_ns = uint64_t(sh.opt.drain * 1e9);
            uint64_t next_scan = 0;
            bool stopping = false;
            uint64_t drain_deadline = 0;
            epoll_event events[256];

            for (;;)
            {
                uint64_t now = NowNs();
                if (!stopping && now >= sh.end_ns)
                {
                    stopping = true;
                    drain_deadline = now + drain_ns;
                }
                if (stopping && now >= drain_deadline)
                    break;
                if (active == 0 && !RetryPending())
                    break;      // the run is over, or its connection count is used up

                int n = epoll_wait(ep, events, 256, 5);
                if (n < 0 && errno != EINTR)
                {
                    fprintf(stderr, "[error] epoll_wait: %s\n", strerror(errno));
                    tally.errors++;
                    break;
                }
                for (int k = 0; k < n; ++k)
                    OnEvent(events[k].data.u32, events[k].events);

                now = NowNs();
                if (now >= next_scan)
                {
                    Scan(now, timeout_ns);
                    next_scan = now + 1000000;      // every millisecond at most
                }
            }

            // Whatever is still open after the drain did not finish in the time allowed.
            for (size_t i = 0; i < slots.size(); ++i)
                if (slots[i].state != Idle)
                {
                    tally.unfinished++;
                    Close(i);
                }
            close(ep);
        }

    private:

        enum State { Idle, Connecting, Sending, Holding, Reading };

        struct Slot
        {
            int fd = -1;
            State state = Idle;
            uint64_t start_ns = 0;
            uint64_t hold_until_ns = 0;
            uint64_t retry_at_ns = 0;       // Idle only: when to open again; 0: never
            size_t sent = 0;                // bytes of the request sent
            size_t received = 0;            // bytes of the answer received, all equal to the file
        };

        Shared &sh;
        std::vector<Slot> slots;
        std::vector<char> buffer;
        Tally tally;
        int ep = -1;
        size_t active = 0;

        bool RetryPending() const
        {
            for (const Slot &s : slots)
                if (s.state == Idle && s.retry_at_ns)
                    return true;
            return false;
        }

        void Watch(size_t i, uint32_t events, int op = EPOLL_CTL_MOD)
        {
            epoll_event ev;
            ev.events = events;
            ev.data.u32 = uint32_t(i);
            if (epoll_ctl(ep, op, slots[i].fd, &ev) != 0)
            {
                fprintf(stderr, "[error] epoll_ctl: %s\n", strerror(errno));
                tally.errors++;
                Close(i);
            }
        }

        void Close(size_t i)
        {
            Slot &s = slots[i];
            close(s.fd);        // also leaves the epoll set
            s.fd = -1;
            s.state = Idle;
            s.retry_at_ns = 0;
            active--;
        }

        // Opens the slot's next connection unless the run is over. A connection that could not be
        // started is retried a millisecond later, so that a missing server is not hammered.
        void Open(size_t i, uint64_t now)
        {
            Slot &s = slots[i];
            s.retry_at_ns = 0;
            if (now >= sh.end_ns || !sh.TakeTicket())
                return;

            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
            {
                tally.errors++;
                s.retry_at_ns = now + 1000000;
                return;
            }
            s.fd = fd;
            s.state = Connecting;
            s.start_ns = NowNs();
            s.sent = 0;
            s.received = 0;
            active++;

            if (connect(fd, reinterpret_cast<const sockaddr *>(&sh.target), sizeof sh.target) == 0)
            {
                Watch(i, EPOLLIN | EPOLLOUT, EPOLL_CTL_ADD);
                if (slots[i].state != Idle)
                    Connected(i);
            }
            else if (errno == EINPROGRESS)
                Watch(i, EPOLLOUT, EPOLL_CTL_ADD);
            else
                ConnectFailed(i);
        }

        void ConnectFailed(size_t i)
        {
            tally.connect_errors++;
            Close(i);
            slots[i].retry_at_ns = NowNs() + 1000000;
        }

        // Ends a connection that failed after it was established, and replaces it at once.
        void Fail(size_t i, long &counter)
        {
            counter++;
            Close(i);
            Open(i, NowNs());
        }

        void Succeed(size_t i)
        {
            uint64_t now = NowNs();
            uint64_t us = (now - slots[i].start_ns) / 1000;
            tally.successes++;
            if (now < sh.end_ns)
                tally.in_window++;
            tally.latencies_us.push_back(uint32_t(std::min<uint64_t>(us, UINT32_MAX)));
            tally.last_done_ns = now;
            Close(i);
            Open(i, now);
        }

        // A socket error after the connection was established: resets apart, it is unexpected.
        void SocketError(size_t i, int err)
        {
            if (err == ECONNRESET || err == EPIPE)
                Fail(i, tally.resets);
            else
            {
                if (!sh.opt.quiet)
                    fprintf(stderr, "[problem] socket error: %s\n", strerror(err));
                Fail(i, tally.errors);
            }
        }

        void Connected(size_t i)
        {
            if (sh.opt.request)
            {
                slots[i].state = Sending;
                SendRequest(i);
            }
            else
                RequestDone(i);
        }

        void SendRequest(size_t i)
        {
            Slot &s = slots[i];
            while (s.sent < kRequestSize)
            {
                ssize_t n = send(s.fd, kRequest + s.sent, kRequestSize - s.sent, MSG_NOSIGNAL);
                if (n > 0)
                    s.sent += size_t(n);
                else if (n < 0 && errno == EINTR)
                    continue;
                else if (n < 0 && errno == EAGAIN)
                {
                    Watch(i, EPOLLOUT);
                    return;
                }
                else
                {
                    SocketError(i, n < 0 ? errno : EPIPE);
                    return;
                }
            }
            RequestDone(i);
        }

        void RequestDone(size_t i)
        {
            Slot &s = slots[i];
            if (sh.opt.hold_ms > 0)
            {
                s.state = Holding;
                s.hold_until_ns = NowNs() + uint64_t(sh.opt.hold_ms) * 1000000u;
                Watch(i, 0);        // errors and hang-ups are still reported
            }
            else
            {
                s.state = Reading;
                Watch(i, EPOLLIN);
            }
        }

        void Read(size_t i)
        {
            Slot &s = slots[i];
            const size_t size = sh.expected.size();

            for (int round = 0; round < 16; ++round)
            {
                ssize_t n = recv(s.fd, buffer.data(), buffer.size(), 0);
                if (n > 0)
                {
                    size_t got = size_t(n);
                    if (s.received + got > size ||
                        memcmp(sh.expected.data() + s.received, buffer.data(), got) != 0)
                    {
                        Fail(i, tally.mismatches);
                        return;
                    }
                    s.received += got;
                }
                else if (n == 0)
                {
                    if (s.received == size)
                        Succeed(i);
                    else
                        Fail(i, tally.mismatches);      // the answer was cut short
                    return;
                }
                else if (errno == EAGAIN || errno == EINTR)
                    return;
                else
                {
                    SocketError(i, errno);
                    return;
                }
            }
        }

        void OnEvent(uint32_t i, uint32_t events)
        {
            Slot &s = slots[i];
            switch (s.state)
            {
            case Idle:
                break;
            case Connecting:
            {
                int err = 0;
                socklen_t len = sizeof err;
                if (getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
                if (err)
                    ConnectFailed(i);
                else if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))
                    Connected(i);
                break;
            }
            case Sending:
                SendRequest(i);
                break;
            case Holding:
                // The server hung up or failed while we held: read what is there now.
                s.state = Reading;
                Watch(i, EPOLLIN);
                if (slots[i].state == Reading)
                    Read(i);
                break;
            case Reading:
                Read(i);
                break;
            }
        }

        void Scan(uint64_t now, uint64_t timeout_ns)
        {
            for (size_t i = 0; i < slots.size(); ++i)
            {
                Slot &s = slots[i];
                if (s.state == Idle)
                {
                    if (s.retry_at_ns && now >= s.retry_at_ns)
                        Open(i, now);
                }
                else if (now - s.start_ns >= timeout_ns)
                    Fail(i, tally.timeouts);
                else if (s.state == Holding && now >= s.hold_until_ns)
                {
                    s.state = Reading;
                    Watch(i, EPOLLIN);
                }
            }
        }
    };

    uint32_t Percentile(const std::vector<uint32_t> &sorted, double p)
    {
        if (sorted.empty())
            return 0;
        size_t rank = size_t(p * double(sorted.size()) + 0.999999);      // nearest rank
        rank = std::min(std::max<size_t>(rank, 1), sorted.size());
        return sorted[rank - 1];
    }

    int RunLoad(Shared &sh)
    {
        const Options &o = sh.opt;
        std::vector<ClientThread *> clients;
        for (int t = 0; t < o.threads; ++t)
            clients.push_back(new ClientThread(sh));

        sh.start_ns = NowNs();
        sh.end_ns = sh.start_ns + uint64_t(o.duration * 1e9);

        std::vector<std::thread> threads;
        for (ClientThread *c : clients)
            threads.emplace_back([c] { c->Run(); });
        for (std::thread &t : threads)
            t.join();

        Tally all;
        for (ClientThread *c : clients)
        {
            all.Add(c->Result());
            delete c;
        }

        // The rate counts what finished before the deadline over the time until then (or until
        // the last success, when the connection count ran out first). Latencies include the
        // connections that finished while draining: leaving them out would hide the slow ones.
        uint64_t end = std::min(sh.end_ns, all.last_done_ns ? all.last_done_ns : NowNs());
        double secs = double(end - sh.start_ns) / 1e9;
        double rate = secs > 0 ? double(all.in_window) / secs : 0;
        std::sort(all.latencies_us.begin(), all.latencies_us.end());
        uint32_t p50 = Percentile(all.latencies_us, 0.50);
        uint32_t p99 = Percentile(all.latencies_us, 0.99);
        uint32_t mx = all.latencies_us.empty() ? 0 : all.latencies_us.back();

        if (!o.quiet)
            printf("%d x %d %s, %zu-byte file: %ld connections in %.3f s = %.0f conn/s; "
                   "latency us p50 %u p99 %u max %u; connect errors %ld, resets %ld, mismatches %ld, "
                   "timeouts %ld, other errors %ld, unfinished %ld\n",
                   o.threads, o.inflight, o.request ? "with request" : "no request", sh.expected.size(),
                   all.successes, secs, rate, p50, p99, mx, all.connect_errors, all.resets,
                   all.mismatches, all.timeouts, all.errors, all.unfinished);
        printf("RESULT conns=%ld secs=%.3f rate=%.1f p50_us=%u p99_us=%u max_us=%u connect_errors=%ld "
               "resets=%ld mismatches=%ld timeouts=%ld errors=%ld unfinished=%ld\n",
               all.successes, secs, rate, p50, p99, mx, all.connect_errors, all.resets, all.mismatches,
               all.timeouts, all.errors, all.unfinished);
        return all.Failures() ? 1 : 0;
    }

    // Waits until `fd` is ready for `what` or the deadline passes.
    bool WaitFor(int fd, short what, uint64_t deadline)
    {
        uint64_t now = NowNs();
        if (now >= deadline)
            return false;
        pollfd p = {fd, what, 0};
        return poll(&p, 1, int((deadline - now) / 1000000 + 1)) > 0;
    }

    // One connection on a non-blocking socket `fd`, with deadlines: 1 when the full file came,
    // 0 when the server is not there yet (refused), -1 on any other failure (named in `why`).
    int ProbeConnection(const Shared &sh, int fd, uint64_t deadline, const char *&why)
    {
        int err = 0;
        socklen_t len = sizeof err;
        if (connect(fd, reinterpret_cast<const sockaddr *>(&sh.target), sizeof sh.target) != 0)
        {
            if (errno != EINPROGRESS)
                err = errno;
            else if (!WaitFor(fd, POLLOUT, deadline))
                err = ETIMEDOUT;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
        }
        if (err)
        {
            why = "connect";
            return err == ECONNREFUSED ? 0 : -1;
        }
        if (sh.opt.request && send(fd, kRequest, kRequestSize, MSG_NOSIGNAL) != ssize_t(kRequestSize))
        {
            why = "send";
            return -1;
        }

        std::vector<char> got;
        char chunk[65536];
        for (;;)
        {
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n > 0)
                got.insert(got.end(), chunk, chunk + n);
            else if (n == 0)
                break;
            else if (errno == EAGAIN)
            {
                if (!WaitFor(fd, POLLIN, deadline))
                {
                    why = "timeout";
                    return -1;
                }
            }
            else if (errno != EINTR)
            {
                why = "recv";
                return -1;
            }
        }
        if (got != sh.expected)
        {
            why = "mismatch";
            return -1;
        }
        return 1;
    }

    int RunProbe(Shared &sh)
    {
        const uint64_t start = NowNs();
        const uint64_t deadline = start + uint64_t(sh.opt.duration * 1e9);
        long attempts = 0;

        while (NowNs() < deadline)
        {
            attempts++;
            const char *why = "socket";
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            int r = fd < 0 ? -1 : ProbeConnection(sh, fd, deadline, why);
            if (fd >= 0)
                close(fd);
            if (r > 0)
            {
                uint64_t wall = NowNs(CLOCK_REALTIME);
                printf("PROBE ok=1 realtime_us=%llu elapsed_us=%llu attempts=%ld\n",
                       (unsigned long long)(wall / 1000), (unsigned long long)((NowNs() - start) / 1000),
                       attempts);
                return 0;
            }
            if (r < 0)
            {
                printf("PROBE ok=0 failure=%s attempts=%ld\n", why, attempts);
                return 1;
            }
            // Refused: the server is not listening yet. Poll again shortly.
            timespec pause = {0, 100000};
            nanosleep(&pause, nullptr);
        }
        printf("PROBE ok=0 failure=deadline attempts=%ld\n", attempts);
        return 1;
    }
}//namespace

int main(int argc, char **argv)
{
    Shared sh;
    if (!ParseOptions(argc, argv, sh.opt))
    {
        Usage();
        return 2;
    }
    if (!LoopbackAddress(sh.opt.addr, sh.target))
    {
        fprintf(stderr, "[error] %s is not a loopback (127.0.0.0/8) address\n", sh.opt.addr.c_str());
        return 2;
    }
    sh.target.sin_port = htons(uint16_t(sh.opt.port));
    if (!bench::LoadFile(sh.opt.expect.c_str(), sh.expected))
    {
        fprintf(stderr, "[error] cannot read %s: %s\n", sh.opt.expect.c_str(), strerror(errno));
        return 2;
    }
    return sh.opt.probe ? RunProbe(sh) : RunLoad(sh);
}
