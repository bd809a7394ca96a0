// Plain TCP clients of the program on 127.0.0.1:843, one at a time: connect
// (ConnectToPolicyPort), send (SendText, PolicyRequest), read to the end with a deadline
// (ReadToEnd), or all of it in one call (Fetch). ListenOn takes a port, so that the program
// finds it in use. For many clients at once, see Flood.h.
#pragma once

#include "e2e/harness/Common.h"

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace e2e
{
    sockaddr_in Ipv4Address(uint32_t host, int port);

    // A socket that listens on 0.0.0.0:`port`, or -1 with errno set.
    int ListenOn(int port);

    // A blocking TCP socket connected to 127.0.0.1:843, or -1 with errno set.
    int ConnectToPolicyPort();

    // The request a web-player client sends right after connecting: the text and its
    // terminating zero byte.
    std::string PolicyRequest();

    // Sends all of `text` on the blocking socket `fd`; false, with errno set, when a send fails.
    bool SendText(int fd, const std::string &text);

    // What a client received and how its stream ended.
    struct Received
    {
        std::string bytes;
        std::string end;    // kEndOfStream, kTimedOut, or the error that ended it
    };

    constexpr const char *kEndOfStream = "end of stream";
    constexpr const char *kTimedOut = "timed out";

    // How a connection that the server closed ends on the client: its end of stream, or a reset,
    // which a client may see in any step (connect, send or read) since the server closes with one.
    bool EndsClosed(const std::string &end);

    // Reads from `fd` until the end of stream, an error, or `limit`.
    Received ReadToEnd(int fd, std::chrono::milliseconds limit = 60s);

    // One client: connects, sends `request` (if any), waits `read_after`, reads to the end.
    Received Fetch(const std::string &request = "", std::chrono::milliseconds read_after = 0ms);
}//namespace e2e
