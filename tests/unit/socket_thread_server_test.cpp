// SocketThreadServer at the template level, with a fake flow object, server and worker. Every
// call the template makes (the engine's logger, CloseSocket and WaitTime are wrapped at link
// time, see the .cmake beside this file) lands in one list of events, so that the tests can
// check what happened and in which order.
#include <qel/network/SocketThreadServer.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace
{
    std::vector<std::string> events;

    void Record(const std::string &event) { events.push_back(event); }

    // The flow-object state, recording every write.
    struct RecordedState
    {
        qel::FlowObjectState value = qel::fosOK;

        RecordedState &operator=(qel::FlowObjectState s)
        {
            value = s;
            Record("state " + std::to_string(s));
            return *this;
        }
    };

    struct FakeFlow
    {
        RecordedState flow_state;

        virtual ~FakeFlow() {}
        virtual void Update() {}
    };

    // Counts its lives; a member so that FakeServer keeps an implicit default constructor.
    struct LifeCount
    {
        static int created, deleted;

        LifeCount() { ++created; }
        ~LifeCount() { ++deleted; }
    };
    int LifeCount::created = 0;
    int LifeCount::deleted = 0;

    struct FakeServer
    {
        static bool listen_ok;
        static std::deque<int> accepts;     // what the next Accept calls return
        static int probe_at_listen;

        int probe;                          // no initialiser: only value-initialisation zeroes it
        LifeCount life;

        // Fills the object's memory with garbage, so that only value-initialisation zeroes it.
        static void *operator new(size_t size)
        {
            void *p = ::operator new(size);
            memset(p, 0xAB, size);
            return p;
        }

        static void operator delete(void *p) { ::operator delete(p); }

        virtual ~FakeServer() {}

        bool CreateServer(const char *ip, qel::uint port, qel::uint listen_count)
        {
            probe_at_listen = probe;
            Record("listen " + std::string(ip) + " " + std::to_string(port) + " " + std::to_string(listen_count));
            return listen_ok;
        }

        // A client's address carries its socket number as the port, so the worker can show
        // that it got the address this call filled in.
        int Accept(sockaddr_in &sa)
        {
            const int sock = accepts.empty() ? 0 : accepts.front();

            if (!accepts.empty())
                accepts.pop_front();

            if (sock > 0)
            {
                memset(&sa, 0, sizeof(sa));
                sa.sin_family = AF_INET;
                sa.sin_port = htons(static_cast<uint16_t>(sock));
            }

            Record("accept " + std::to_string(sock));
            return sock;
        }
    };
    bool FakeServer::listen_ok = true;
    std::deque<int> FakeServer::accepts;
    int FakeServer::probe_at_listen = -1;

    struct FakeWorker
    {
        static bool out_of_memory;

        int sock;

        FakeWorker(int s, const sockaddr_in &sa) : sock(s)
        {
            Record("worker " + std::to_string(s) + " from " + std::to_string(ntohs(sa.sin_port)));
        }

        static void *operator new(size_t size, const std::nothrow_t &) noexcept
        {
            return out_of_memory ? nullptr : ::operator new(size, std::nothrow);
        }

        static void operator delete(void *p) { ::operator delete(p); }

        // The engine's thread takes the worker over and deletes it when it ends.
        bool Start()
        {
            Record("start " + std::to_string(sock));
            delete this;
            return true;
        }
    };
    bool FakeWorker::out_of_memory = false;

    using Server = qel::network::SocketThreadServer<FakeFlow, FakeServer, FakeWorker>;

    // The engine's closed libraries are compiled against this listen count.
    static_assert(QEL_SERVER_LISTEN_COUNT == 128, "QEL_SERVER_LISTEN_COUNT is 128");

    // What the constructor asks for: the address, the port and the listen count, 128.
    std::string Listen(const char *ip, int port)
    {
        return "listen " + std::string(ip) + " " + std::to_string(port) + " 128";
    }

    class SocketThreadServerTest : public ::testing::Test
    {
    protected:

        void SetUp() override
        {
            events.clear();
            LifeCount::created = LifeCount::deleted = 0;
            FakeServer::listen_ok = true;
            FakeServer::accepts.clear();
            FakeServer::probe_at_listen = -1;
            FakeWorker::out_of_memory = false;
        }
    };
}//namespace

// The engine functions the template calls, seen by the test first.
extern "C"
{
    void __real__ZN3qel6logger3LogENS0_8LogLevelEPKci(qel::logger::LogLevel level, const char *str, int len);
    void __real__ZN3qel7network11CloseSocketEi(int sock);

    void __wrap__ZN3qel6logger3LogENS0_8LogLevelEPKci(qel::logger::LogLevel level, const char *str, int len)
    {
        Record("log " + std::to_string(level) + " " + std::string(str) + " " + std::to_string(len));
        __real__ZN3qel6logger3LogENS0_8LogLevelEPKci(level, str, len);
    }

    void __wrap__ZN3qel7network11CloseSocketEi(int sock)
    {
        Record("close " + std::to_string(sock));
        __real__ZN3qel7network11CloseSocketEi(sock);
    }

    // Records the pause instead of taking it.
    void __wrap__ZN3qel8WaitTimeEd(double seconds)
    {
        char text[32];
        snprintf(text, sizeof(text), "%.17g", seconds);
        Record("wait " + std::string(text));
    }
}

TEST_F(SocketThreadServerTest, ListensOnValueInitialisedServerWithoutLogOrState)
{
    Server s("0.0.0.0", 843);

    EXPECT_EQ(events, (std::vector<std::string>{Listen("0.0.0.0", 843)}));
    EXPECT_EQ(FakeServer::probe_at_listen, 0);
    EXPECT_EQ(s.flow_state.value, qel::fosOK);
}

TEST_F(SocketThreadServerTest, ListenFailureLogsErrorThenEndsTheRun)
{
    FakeServer::listen_ok = false;
    Server s("0.0.0.0", 843);

    EXPECT_EQ(events, (std::vector<std::string>{
                          Listen("0.0.0.0", 843),
                          "log 0 Create SocketThreadServer failed! -1",
                          "state 7",
                      }));
}

TEST_F(SocketThreadServerTest, PortOnlyConstructorListensOnEveryAddress)
{
    Server s(8843);

    EXPECT_EQ(events, (std::vector<std::string>{Listen("0.0.0.0", 8843)}));
}

TEST_F(SocketThreadServerTest, DeletingTheFlowObjectDeletesTheServerOnce)
{
    for (bool listen_ok : {true, false})
    {
        SetUp();
        FakeServer::listen_ok = listen_ok;

        FakeFlow *flow = new Server("0.0.0.0", 843);
        EXPECT_EQ(LifeCount::deleted, 0) << "listen_ok=" << listen_ok;

        delete flow;
        EXPECT_EQ(LifeCount::created, 1) << "listen_ok=" << listen_ok;
        EXPECT_EQ(LifeCount::deleted, 1) << "listen_ok=" << listen_ok;
    }
}

TEST_F(SocketThreadServerTest, UpdateWithoutClientChangesNothing)
{
    Server s("0.0.0.0", 843);
    events.clear();

    s.Update();

    EXPECT_EQ(events, (std::vector<std::string>{"accept 0"}));
    EXPECT_EQ(s.flow_state.value, qel::fosOK);
}

TEST_F(SocketThreadServerTest, AcceptErrorEndsTheRunThenLogs)
{
    Server s("0.0.0.0", 843);
    events.clear();
    FakeServer::accepts = {-1};

    s.Update();

    EXPECT_EQ(events, (std::vector<std::string>{
                          "accept -1",
                          "state 7",
                          "log 3 SocketThreadrServer Accept error! -1",  // the system's own text, as spelt
                      }));
    EXPECT_EQ(LifeCount::deleted, 0);   // the listener stays until the flow object goes
}

TEST_F(SocketThreadServerTest, EachUpdateStartsOneWorkerWithTheAcceptedSocketAndAddress)
{
    Server s("0.0.0.0", 843);
    events.clear();
    FakeServer::accepts = {5, 6};

    s.Update();
    s.Update();

    EXPECT_EQ(events, (std::vector<std::string>{
                          "accept 5", "worker 5 from 5", "start 5",
                          "accept 6", "worker 6 from 6", "start 6",
                      }));
}

// The dropped client sees its connection closed without data; the server pauses once, then
// serves the next client as usual.
TEST_F(SocketThreadServerTest, WorkerOutOfMemoryClosesTheClientAndPausesOneSecond)
{
    int dropped[2], served[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, dropped), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, served), 0);

    Server s("0.0.0.0", 843);
    events.clear();
    FakeServer::accepts = {dropped[0], served[0]};

    FakeWorker::out_of_memory = true;
    s.Update();
    FakeWorker::out_of_memory = false;
    s.Update();

    const std::string a = std::to_string(dropped[0]), b = std::to_string(served[0]);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "accept " + a, "close " + a, "wait 1",
                          "accept " + b, "worker " + b + " from " + b, "start " + b,
                      }));
    EXPECT_EQ(s.flow_state.value, qel::fosOK);

    char c;
    EXPECT_EQ(read(dropped[1], &c, 1), 0);

    close(dropped[1]);
    close(served[0]);   // the fake worker does not own its socket
    close(served[1]);
}
