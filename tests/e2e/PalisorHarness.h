// The end-to-end harness: the test process moves into a network namespace of its own (lo up),
// starts the real palisor there in a temporary folder holding the policy under test, and talks
// to it over 127.0.0.1:843 with plain TCP clients. Every wait polls with a deadline.
//
// Each test runs in its own process (CTest runs one test per process), so each has its own
// namespace and its own port 843.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace e2e
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;

    constexpr int kPolicyPort = 843;

    inline std::string ErrnoText(int err) { return std::string(strerror(err)); }

    // Polls `done` every few milliseconds until it holds or `limit` has passed.
    template<typename F> bool WaitUntil(F done, std::chrono::milliseconds limit)
    {
        const Clock::time_point deadline = Clock::now() + limit;

        for (;;)
        {
            if (done())
                return true;

            if (Clock::now() >= deadline)
                return false;

            poll(nullptr, 0, 2);
        }
    }

    inline bool WriteFile(const std::string &path, const std::string &text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return static_cast<bool>(out);
    }

    inline std::string ReadFile(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Maps the one id `outer` to 0 inside a new user namespace.
    inline bool MapId(const char *map, unsigned outer)
    {
        return WriteFile(map, "0 " + std::to_string(outer) + " 1\n");
    }

    // Moves this process into a network namespace of its own and brings lo up. Without the
    // right to do so directly, a user namespace of its own gives it that right. Returns an
    // empty text, or why it failed.
    inline std::string EnterPrivateNetwork()
    {
        if (unshare(CLONE_NEWNET) != 0)
        {
            const int direct = errno;
            const unsigned uid = getuid(), gid = getgid();

            if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
                return "unshare(CLONE_NEWNET): " + ErrnoText(direct) + "; with a user namespace: " + ErrnoText(errno);

            if (!WriteFile("/proc/self/setgroups", "deny\n") || !MapId("/proc/self/uid_map", uid) ||
                !MapId("/proc/self/gid_map", gid))
                return "cannot map ids in the new user namespace";
        }

        const int fd = socket(AF_INET, SOCK_DGRAM, 0);

        if (fd < 0)
            return "socket: " + ErrnoText(errno);

        ifreq ifr;
        memset(&ifr, 0, sizeof(ifr));
        strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);

        std::string failure;

        if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
            failure = "SIOCGIFFLAGS lo: " + ErrnoText(errno);
        else
        {
            ifr.ifr_flags |= IFF_UP;

            if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
                failure = "SIOCSIFFLAGS lo: " + ErrnoText(errno);
        }

        close(fd);
        return failure;
    }

    inline bool InCI()
    {
        const char *ci = getenv("CI");
        return ci && std::string(ci) == "true";
    }

    // One IPv4 TCP socket of this namespace, as the kernel lists it.
    struct TcpSocket
    {
        int local_port = 0;
        int remote_port = 0;
        int state = 0;                  // the kernel's TCP state: 1 established, 10 listening
        unsigned long send_queue = 0;   // bytes sent and not yet acknowledged, or queued to send
    };

    constexpr int kTcpEstablished = 1;
    constexpr int kTcpListen = 10;

    inline std::vector<TcpSocket> TcpSockets()
    {
        std::vector<TcpSocket> sockets;
        std::ifstream tcp("/proc/thread-self/net/tcp");
        std::string line;
        std::getline(tcp, line);    // the header

        // "sl local_address:port rem_address:port st tx_queue:rx_queue ...", all in hex.
        auto after_colon = [](const std::string &field) {
            const size_t colon = field.find(':');
            return colon == std::string::npos ? 0ul : std::stoul(field.substr(colon + 1), nullptr, 16);
        };

        while (std::getline(tcp, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;

            TcpSocket s;
            s.local_port = static_cast<int>(after_colon(local));
            s.remote_port = static_cast<int>(after_colon(remote));
            s.state = static_cast<int>(std::stoul(state, nullptr, 16));
            s.send_queue = std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
            sockets.push_back(s);
        }

        return sockets;
    }

    // True while a socket listens on TCP `port` in this namespace.
    inline bool IsListening(int port)
    {
        for (const TcpSocket &s : TcpSockets())
            if (s.state == kTcpListen && s.local_port == port)
                return true;

        return false;
    }

    inline sockaddr_in Ipv4Address(uint32_t host, int port)
    {
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(host);
        return sa;
    }

    // A socket that listens on 0.0.0.0:`port`, or -1.
    inline int ListenOn(int port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in sa = Ipv4Address(INADDR_ANY, port);

        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0 || listen(fd, 16) != 0)
        {
            if (fd >= 0)
                close(fd);
            return -1;
        }

        return fd;
    }

    // A blocking TCP socket connected to 127.0.0.1:843, or -1.
    inline int ConnectToPolicyPort()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in sa = Ipv4Address(INADDR_LOOPBACK, kPolicyPort);

        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0)
        {
            if (fd >= 0)
                close(fd);
            return -1;
        }

        return fd;
    }

    // What a client received and how its stream ended.
    struct Received
    {
        std::string bytes;
        std::string end;    // "end of stream", or the error that ended it
    };

    constexpr const char *kEndOfStream = "end of stream";

    // How a connection that the server closed ends on the client: its end of stream, or a reset,
    // which a client may see in any step (connect, send or read) since the server closes with one.
    inline bool EndsClosed(const std::string &end)
    {
        const std::string reset = ErrnoText(ECONNRESET);
        return end == kEndOfStream || (end.size() >= reset.size() && end.compare(end.size() - reset.size(), reset.size(), reset) == 0);
    }

    // Reads from `fd` until the end of stream, an error, or `limit`.
    inline Received ReadToEnd(int fd, std::chrono::milliseconds limit = 60s)
    {
        Received r;
        const Clock::time_point deadline = Clock::now() + limit;
        char buf[65536];

        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();

            if (left <= 0)
            {
                r.end = "timed out";
                return r;
            }

            pollfd pfd = {fd, POLLIN, 0};
            const int ready = poll(&pfd, 1, static_cast<int>(left));

            if (ready < 0 && errno == EINTR)
                continue;

            if (ready <= 0)
                continue;

            const ssize_t got = read(fd, buf, sizeof(buf));

            if (got > 0)
                r.bytes.append(buf, static_cast<size_t>(got));
            else if (got == 0)
            {
                r.end = kEndOfStream;
                return r;
            }
            else if (errno != EINTR)
            {
                r.end = ErrnoText(errno);
                return r;
            }
        }
    }

    // The sample policy that comes with the program.
    inline std::string SamplePolicy() { return ReadFile(std::string(PALISOR_SAMPLE_DIR) + "/crossdomain.xml"); }

    // The request a web-player client sends right after connecting.
    inline std::string PolicyRequest() { return std::string("<policy-file-request/>", 22) + '\0'; }

    // One client: connects, sends `request` (if any), waits `read_after`, reads to the end.
    inline Received Fetch(const std::string &request = "", std::chrono::milliseconds read_after = 0ms)
    {
        Received r;
        const int fd = ConnectToPolicyPort();

        if (fd < 0)
        {
            r.end = "connect: " + ErrnoText(errno);
            return r;
        }

        if (!request.empty() && send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            r.end = "send: " + ErrnoText(errno);
        else
        {
            if (read_after.count() > 0)
                poll(nullptr, 0, static_cast<int>(read_after.count()));     // the client reads late on purpose

            r = ReadToEnd(fd);
        }

        close(fd);
        return r;
    }

    // Equal byte strings; otherwise says where they part, without printing megabytes.
    inline ::testing::AssertionResult SameBytes(const std::string &got, const std::string &want)
    {
        if (got == want)
            return ::testing::AssertionSuccess();

        size_t at = 0;

        while (at < got.size() && at < want.size() && got[at] == want[at])
            ++at;

        return ::testing::AssertionFailure() << "received " << got.size() << " bytes, want " << want.size()
                                             << "; first difference at byte " << at;
    }

    // `size` bytes of a fixed pseudo-random sequence, zero bytes among them.
    inline std::string PseudoRandomBytes(size_t size)
    {
        std::string s(size, '\0');
        uint32_t x = 2463534242u;

        for (size_t i = 0; i < size; i++)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            s[i] = static_cast<char>(x);
        }

        return s;
    }

    // What one client of a flood does after sending the request. Flood clients always send it,
    // as web-player clients do: when more clients connect at once than the listen count, the
    // kernel may drop the last step of a handshake (a SYN cookie's ACK) without a trace on the
    // server's side, and only a client that sends something gets its connection through.
    struct ClientPlan
    {
        size_t break_off_after = SIZE_MAX;  // closes once it has received this many bytes
        bool reset = false;                 // breaks off with a reset (SO_LINGER 0), not a close
    };

    constexpr const char *kBrokeOff = "broke off";

    // What one client of a flood received, checked as it came in against the expected bytes.
    struct FloodOutcome
    {
        size_t received = 0;
        bool as_expected = true;    // every byte received matched the expected one at its place
        std::string end;            // as in Received, or kBrokeOff when it broke off as planned
    };

    // `plans.size()` clients on 127.0.0.1:843, at most `in_flight` connected or connecting at
    // once, all driven by one epoll loop of this thread; each sends the policy request, and what
    // it receives is compared with `expected` on the way. A client not done within `limit` ends
    // "timed out".
    inline std::vector<FloodOutcome> Flood(const std::string &expected, const std::vector<ClientPlan> &plans,
                                           size_t in_flight, std::chrono::milliseconds limit)
    {
        struct Client
        {
            int fd = -1;
            bool connected = false;
        };

        const Clock::time_point deadline = Clock::now() + limit;
        const std::string request = PolicyRequest();
        std::vector<FloodOutcome> results(plans.size());
        std::vector<Client> clients(plans.size());
        const int ep = epoll_create1(EPOLL_CLOEXEC);
        size_t next = 0, open = 0;
        std::vector<char> buf(1 << 16);

        if (ep < 0)
        {
            for (FloodOutcome &r : results)
                r.end = "epoll_create1: " + ErrnoText(errno);
            return results;
        }

        auto finish = [&](size_t i, const std::string &end) {
            results[i].end = end;
            epoll_ctl(ep, EPOLL_CTL_DEL, clients[i].fd, nullptr);
            close(clients[i].fd);
            clients[i].fd = -1;
            --open;
        };

        auto start = [&](size_t i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            const sockaddr_in sa = Ipv4Address(INADDR_LOOPBACK, kPolicyPort);

            if (fd < 0)
            {
                results[i].end = "socket: " + ErrnoText(errno);
                return;
            }

            clients[i].fd = fd;
            ++open;

            epoll_event ev = {};
            ev.events = EPOLLOUT | EPOLLIN;
            ev.data.u64 = i;

            if (connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0 && errno != EINPROGRESS)
                finish(i, "connect: " + ErrnoText(errno));
            else if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0)
                finish(i, "epoll_ctl: " + ErrnoText(errno));
        };

        // The connection is up: sends the request, then only waits to read.
        auto connected = [&](size_t i) {
            int err = 0;
            socklen_t len = sizeof(err);

            if (getsockopt(clients[i].fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;

            if (err != 0)
                return finish(i, "connect: " + ErrnoText(err));

            clients[i].connected = true;

            if (send(clients[i].fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
                return finish(i, "send: " + ErrnoText(errno));

            epoll_event ev = {};
            ev.events = EPOLLIN;
            ev.data.u64 = i;
            epoll_ctl(ep, EPOLL_CTL_MOD, clients[i].fd, &ev);
        };

        // Reads what has arrived; ends the client at its end of stream, an error or its break-off.
        auto readable = [&](size_t i) {
            for (;;)
            {
                FloodOutcome &r = results[i];
                const size_t want = std::min(buf.size(), plans[i].break_off_after - r.received);
                const ssize_t got = read(clients[i].fd, buf.data(), want);

                if (got > 0)
                {
                    const size_t n = static_cast<size_t>(got);

                    r.as_expected = r.as_expected && r.received + n <= expected.size() &&
                                    memcmp(buf.data(), expected.data() + r.received, n) == 0;
                    r.received += n;

                    if (r.received >= plans[i].break_off_after)
                    {
                        if (plans[i].reset)
                        {
                            const linger hard = {1, 0};
                            setsockopt(clients[i].fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
                        }

                        return finish(i, kBrokeOff);
                    }
                }
                else if (got == 0)
                    return finish(i, kEndOfStream);
                else if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return;
                else if (errno != EINTR)
                    return finish(i, ErrnoText(errno));
            }
        };

        while (next < plans.size() || open > 0)
        {
            while (open < in_flight && next < plans.size())
                start(next++);

            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();

            if (left <= 0)
                break;

            epoll_event events[256];
            const int n = epoll_wait(ep, events, 256, static_cast<int>(std::min<long long>(left, 100)));

            for (int k = 0; k < n; k++)
            {
                const size_t i = events[k].data.u64;

                if (clients[i].fd < 0)
                    continue;   // ended by an earlier event of this round

                if (!clients[i].connected)
                    connected(i);

                if (clients[i].fd >= 0 && clients[i].connected)
                    readable(i);
            }
        }

        for (size_t i = 0; i < plans.size(); i++)
        {
            if (clients[i].fd >= 0)
                finish(i, clients[i].connected ? "timed out" : "timed out connecting");
            else if (i >= next)
                results[i].end = "timed out";
        }

        close(ep);
        return results;
    }

    // Every client of a flood got all of `size` expected bytes and a clean end, or, where
    // `closed_allowed`, nothing and a closed connection (an end of stream or a reset); clients
    // that broke off as planned got the expected bytes up to there. Otherwise says how many had
    // each outcome, and what the first few others got.
    inline ::testing::AssertionResult EachGotThePolicy(const std::vector<FloodOutcome> &results, size_t size,
                                                       bool closed_allowed = false)
    {
        size_t served = 0, closed = 0, broke_off = 0, other = 0;
        std::ostringstream others;

        for (size_t i = 0; i < results.size(); i++)
        {
            const FloodOutcome &r = results[i];

            if (r.end == kEndOfStream && r.received == size && r.as_expected)
                ++served;
            else if (closed_allowed && r.received == 0 && EndsClosed(r.end))
                ++closed;
            else if (r.end == kBrokeOff && r.as_expected)
                ++broke_off;
            else if (++other <= 5)
                others << "\n  client " << i << ": " << r.end << " after " << r.received << " of " << size
                       << " bytes" << (r.as_expected ? "" : ", not the expected ones");
        }

        std::ostringstream counts;
        counts << served << " served, " << closed << " closed, " << broke_off << " broke off, " << other << " other";

        if (other == 0)
            return ::testing::AssertionSuccess() << counts.str();

        return ::testing::AssertionFailure() << counts.str() << others.str();
    }

    // The first line of a sanitizer report in `log`, or an empty text. The program never names
    // a sanitizer itself, so any mention is a report.
    inline std::string SanitizerReport(const std::string &log)
    {
        for (const char *mark : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"})
        {
            const size_t at = log.find(mark);

            if (at != std::string::npos)
            {
                const size_t from = log.rfind('\n', at);
                const size_t begin = from == std::string::npos ? 0 : from + 1;
                return log.substr(begin, log.find('\n', at) - begin);
            }
        }

        return std::string();
    }

    // How the program is started.
    struct Launch
    {
        std::string binary = PALISOR_BINARY;    // or a test build of it
        std::vector<std::string> args;
        rlim_t max_descriptors = 0;             // RLIMIT_NOFILE of the program; 0 leaves it
        bool stdin_closed = false;              // descriptor 0 closed instead of /dev/null
    };

    // The real program, started in `dir` with standard error going to a file in `log_dir`.
    //
    // When the object goes, a program still running is stopped with SIGTERM: the test fails
    // unless it then exits with 0, and whenever its standard error holds a sanitizer report.
    class Palisor
    {
        pid_t pid = -1;
        int pidfd = -1;
        int status = -1;
        std::string log_path;

        // In the child, between fork and exec: only async-signal-safe calls.
        [[noreturn]] static void Exec(const std::string &dir, const std::string &log_path, const Launch &launch,
                                      const std::vector<char *> &argv)
        {
            // Opens `path` as descriptor `target`, with nothing else left open.
            auto open_as = [](const char *path, int flags, int target) {
                const int fd = open(path, flags, 0644);

                if (fd < 0 || (fd != target && dup2(fd, target) < 0))
                    _exit(126);

                if (fd != target)
                    close(fd);
            };

            open_as(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 2);

            if (chdir(dir.c_str()) != 0)
                _exit(126);

            if (launch.stdin_closed)
                close(0);
            else
                open_as("/dev/null", O_RDONLY, 0);

            if (launch.max_descriptors > 0)
            {
                const rlimit lim = {launch.max_descriptors, launch.max_descriptors};

                if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                    _exit(126);
            }

            execv(argv[0], argv.data());
            _exit(127);
        }

    public:

        Palisor(const std::string &dir, const std::string &log_dir, const std::vector<std::string> &args = {})
            : Palisor(dir, log_dir, Launch{PALISOR_BINARY, args})
        {
        }

        Palisor(const std::string &dir, const std::string &log_dir, const Launch &launch)
            : log_path(log_dir + "/palisor.stderr")
        {
            std::vector<std::string> argv_text = {launch.binary};
            argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());

            std::vector<char *> argv;

            for (std::string &a : argv_text)
                argv.push_back(&a[0]);

            argv.push_back(nullptr);

            pid = fork();

            if (pid == 0)
                Exec(dir, log_path, launch, argv);

            if (pid > 0)
                pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        }

        ~Palisor()
        {
            if (Running())
            {
                Signal(SIGTERM);
                const int stopped = Wait(30s);

                if (stopped == -1)
                {
                    kill(pid, SIGKILL);
                    Wait(30s);
                }

                EXPECT_EQ(stopped, 0) << "palisor did not exit cleanly on SIGTERM\n" << Stderr();
            }

            const std::string report = SanitizerReport(Stderr());
            EXPECT_EQ(report, "") << Stderr();

            if (pidfd >= 0)
                close(pidfd);
        }

        bool Started() const { return pid > 0 && pidfd >= 0; }

        // Still running: not yet reaped and not exited.
        bool Running()
        {
            if (pid <= 0 || status >= 0)
                return false;

            int st;

            if (waitpid(pid, &st, WNOHANG) == pid)
            {
                status = st;
                return false;
            }

            return true;
        }

        // Waits up to `limit` for the program to end; its exit status, 128 + the signal that
        // ended it, or -1 when it is still running.
        int Wait(std::chrono::milliseconds limit)
        {
            if (status < 0 && pidfd >= 0)
            {
                pollfd pfd = {pidfd, POLLIN, 0};

                if (poll(&pfd, 1, static_cast<int>(limit.count())) > 0)
                    waitpid(pid, &status, 0);
            }

            if (status < 0)
                return -1;

            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }

        void Signal(int sig) { kill(pid, sig); }

        // Waits until port 843 listens; false if the program ended first or the time ran out.
        bool WaitListening(std::chrono::milliseconds limit = 30s)
        {
            return WaitUntil([&] { return IsListening(kPolicyPort) || !Running(); }, limit) && Running();
        }

        // The descriptors the program holds open now whose target starts with `kind`.
        int OpenDescriptors(const std::string &kind = "") const
        {
            int n = 0;
            std::error_code ec;

            for (auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
                if (std::filesystem::read_symlink(entry.path(), ec).string().rfind(kind, 0) == 0)
                    ++n;

            return n;
        }

        // The sockets the program holds open now: the listener, and one per worker.
        int OpenSockets() const { return OpenDescriptors("socket:"); }

        std::string Stderr() const { return ReadFile(log_path); }
    };

    // A fixture: the private network, and a temporary folder for the policy and the log.
    class PalisorTest : public ::testing::Test
    {
    protected:

        std::string dir;

        void SetUp() override
        {
            static const std::string failure = EnterPrivateNetwork();

            if (!failure.empty())
            {
                if (InCI())
                    FAIL() << "the end-to-end tests must run in CI, but no private network namespace: " << failure;

                GTEST_SKIP() << "skipped: no private network namespace (" << failure
                             << "); run as root, or where unprivileged user namespaces are allowed";
            }

            std::string pattern = (std::filesystem::temp_directory_path() / "palisor-e2e-XXXXXX").string();
            ASSERT_NE(mkdtemp(&pattern[0]), nullptr) << ErrnoText(errno);
            dir = pattern;
        }

        void TearDown() override
        {
            if (!dir.empty())
                std::filesystem::remove_all(dir);
        }

        void WritePolicy(const std::string &bytes) { ASSERT_TRUE(WriteFile(dir + "/crossdomain.xml", bytes)); }

        // Starts the program on `policy` and waits for it to listen.
        void Start(const std::string &policy, std::unique_ptr<Palisor> &p, const Launch &launch = {})
        {
            WritePolicy(policy);
            p.reset(new Palisor(dir, dir, launch));
            ASSERT_TRUE(p->Started());
            ASSERT_TRUE(p->WaitListening()) << p->Stderr();
        }
    };
}//namespace e2e
