// Palisor: serves the policy file "crossdomain.xml" on TCP port 843. Every client that connects
// gets the file's bytes, unchanged, on a worker thread of its own; nothing it sends is read
// as a request.
#include <qel/ConsoleServer.h>
#include <qel/io/FileLoad.h>
#include <qel/thread/Thread.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// How long a worker waits, once the whole file is sent, for the client to close its end
// (milliseconds; the short-timeouts test build sets it to 1000).
#ifndef PALISOR_LINGER_MSEC
#define PALISOR_LINGER_MSEC 5000
#endif

// The policy content: written once by Init843Server before anything listens, then only read
// by the workers. Never freed.
static char *file_data = nullptr;
static size_t file_size = 0;

// Loads the policy file whole; false when it is missing, unreadable or empty. The arguments
// are not used. The loader refuses files of 2 GiB or more, which keeps every position in the
// file within the worker's signed 32-bit count.
bool Init843Server(const qel::OSStringList &)
{
    void *data = nullptr;

    file_size = qel::LoadFileToMemory(OS_TEXT("crossdomain.xml"), &data);
    file_data = static_cast<char *>(data);

    return file_size != 0;
}

// Sends the policy to one accepted client, then closes the connection cleanly.
class WorkThread : public qel::Thread
{
    int sock;

    // Milliseconds on the monotonic clock.
    static int64_t NowMsec()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

    // Ends the sending side, then reads and drops whatever the client still sends (its
    // request, typically) until it closes its end or the linger time is up. Closing with
    // unread bytes queued would make the kernel answer with a reset, which can destroy the
    // policy still on its way to the client.
    //
    // The socket comes from the listener with a linger of 0, so that closing it resets the
    // connection while the file is not yet all handed to the kernel (the options of accepted
    // sockets: qel/network/ServerSocket.h); here it is, so the linger is turned off, after the
    // end of stream, which it must not delay. When it cannot be turned off, the close resets
    // the connection, as for a cut transfer.
    void LingeringClose()
    {
        if (shutdown(sock, SHUT_WR) != 0)
            return;     // the connection is already gone

        const linger graceful = {0, 0};

        if (setsockopt(sock, SOL_SOCKET, SO_LINGER, &graceful, sizeof(graceful)) != 0)
            return;     // the linger stays 0: the close resets

        const int64_t deadline = NowMsec() + PALISOR_LINGER_MSEC;
        char junk[4096];

        for (;;)
        {
            const int64_t left = deadline - NowMsec();

            if (left <= 0)
                return;     // a client that never closes is let go here

            pollfd pfd = {sock, POLLIN, 0};
            const int ready = poll(&pfd, 1, static_cast<int>(left));

            if (ready < 0 && errno != EINTR)
                return;

            if (ready <= 0)
                continue;   // interrupted or timed out: the deadline decides

            const ssize_t got = recv(sock, junk, sizeof(junk), MSG_DONTWAIT);

            if (got == 0)
                return;     // the client's end of stream: a clean close follows

            if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                return;     // reset or other error: nothing left to protect
        }
    }

public:

    WorkThread(int s, const sockaddr_in &) : sock(s) {}

    ~WorkThread() override { close(sock); }

    // The position is a signed 32-bit count: the loader refuses files of 2 GiB or more, so it
    // never overflows.
    bool Execute() override
    {
        int pos = 0;

        while (static_cast<size_t>(pos) < file_size)
        {
            // At most file_size - pos < 2 GiB bytes go out in one call, so the count fits an int.
            const int sent = static_cast<int>(send(sock, file_data + pos, file_size - pos, 0));

            if (sent < 0 && errno == EINTR)
                continue;   // a signal arrived before anything was sent: try again

            // The client went away or stopped reading (the send timeout). The close that
            // follows resets the connection (the socket's linger is 0 until the whole file is
            // sent), so the part already sent never ends with a clean end of stream.
            if (sent <= 0)
                return false;

            pos += sent;
        }

        LingeringClose();
        return false;
    }
};

QEL_CONSOLE_TCP_SERVER_APPLICATION("Brevantis", "Palisor", Init843Server, WorkThread, "0.0.0.0", 843)
