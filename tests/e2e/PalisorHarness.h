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
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

    // True while a socket listens on TCP `port` in this namespace.
    inline bool IsListening(int port)
    {
        std::ifstream tcp("/proc/thread-self/net/tcp");
        std::string line;
        std::getline(tcp, line);    // the header

        while (std::getline(tcp, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;

            const size_t colon = local.find(':');

            if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                return true;
        }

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

    // The real program, started in `dir` with standard error going to a file in `log_dir`.
    class Palisor
    {
        pid_t pid = -1;
        int pidfd = -1;
        int status = -1;
        std::string log_path;

    public:

        Palisor(const std::string &dir, const std::string &log_dir, const std::vector<std::string> &args = {})
            : log_path(log_dir + "/palisor.stderr")
        {
            std::vector<std::string> argv_text = {PALISOR_BINARY};
            argv_text.insert(argv_text.end(), args.begin(), args.end());

            std::vector<char *> argv;

            for (std::string &a : argv_text)
                argv.push_back(&a[0]);

            argv.push_back(nullptr);

            pid = fork();

            if (pid == 0)
            {
                const int in = open("/dev/null", O_RDONLY);
                const int err = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

                if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0)
                    _exit(126);

                execv(argv[0], argv.data());
                _exit(127);
            }

            if (pid > 0)
                pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        }

        ~Palisor()
        {
            if (Running())
            {
                kill(pid, SIGKILL);
                Wait(30s);
            }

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

        // The sockets the program holds open now: the listener, and one per worker.
        int OpenSockets() const
        {
            int n = 0;
            std::error_code ec;

            for (auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
                if (std::filesystem::read_symlink(entry.path(), ec).string().rfind("socket:", 0) == 0)
                    ++n;

            return n;
        }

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
    };
}//namespace e2e
