// A blocking TCP client socket with time-outs that any thread may close.
//
// One object is one client end: Connect resolves the host (a name or an address) and
// connects within a time-out; Read and Write wait at most their time-out (1000 ms unless set
// otherwise); WaitForData waits for readable bytes or the end of the stream. Active() may be
// read by any thread. Close() may be called by any thread at any time: it wakes at once a
// Connect, Read, Write or WaitForData that another thread is blocked in (an eventfd is polled
// beside the socket), and the descriptors are released only after the last of those calls
// has left. After Close the same object can connect again.
//
// Reads are meant for one thread; writes may come from several threads, but the caller
// serialises them if it wants each text written as one piece.
#pragma once

#include "platform/Exception.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace Platform {

// A failed socket operation. The message is ASCII (valid code page 932).
class ESocketError : public Exception {
public:
    enum class Reason {
        NotConnected,  // the socket was never connected, or was closed before the call
        Closed,        // Close() ended the call
        BadAddress,    // the host name does not resolve, or the port is out of range
        Refused,       // nobody listens there
        Unreachable,   // no route to the host or its network
        TimedOut,      // the connect (name lookup included) did not finish in time
        Failed,        // any other failure of the system call
    };
    ESocketError(Reason reason, std::string message)
        : Exception(std::move(message)), reason_(reason) {}
    Reason Why() const noexcept { return reason_; }

private:
    Reason reason_;
};

class ClientSocket {
public:
    static constexpr int DefaultTimeoutMs = 1000;
    static constexpr int DefaultConnectTimeoutMs = 10000;

    ClientSocket();
    ~ClientSocket();  // closes; no other thread may still use the object
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // Connects to host:port (host is a name, an IPv4 or an IPv6 address); every address the
    // name resolves to is tried in turn until timeoutMs has passed. Does nothing when the
    // socket is already active. Throws ESocketError on failure, leaving the socket inactive
    // and ready for another attempt.
    void Connect(const std::string& host, int port, int timeoutMs = DefaultConnectTimeoutMs);

    // True from a successful Connect until Close. The end of the stream sent by the peer
    // does not clear it (PeerClosed tells that).
    bool Active() const noexcept { return active_.load(); }

    // Ends the connection, or the connect in progress. Answers whether a connection was
    // active. Never blocks for long and never throws.
    bool Close() noexcept;

    // Waits up to ms milliseconds (a negative value: without limit) for bytes to read or the
    // end of the stream. False on time-out, when not connected, and when Close ended the wait.
    bool WaitForData(int ms);

    // Reads up to size bytes, waiting at most the read time-out for the first of them.
    // Answers the number read, or 0 when the time-out passed or the peer ended the stream
    // (then PeerClosed() is true). Throws ESocketError when not connected, on Close, and when
    // the read fails.
    std::size_t Read(void* buffer, std::size_t size);

    // Writes as much of the data as the peer takes within the write time-out and answers
    // how many bytes were taken (size when everything went, 0 when nothing did). Throws
    // ESocketError when not connected, on Close, and when the write fails (the peer reset the
    // connection, for example). Never raises SIGPIPE.
    std::size_t Write(const void* data, std::size_t size);

    // The time-outs of Read and Write in milliseconds (both 1000 at first; values below 0
    // count as 0). They apply from the next call on.
    void SetTimeouts(int readMs, int writeMs) noexcept;
    int ReadTimeoutMs() const noexcept { return readTimeoutMs_.load(); }
    int WriteTimeoutMs() const noexcept { return writeTimeoutMs_.load(); }

    // True once a Read of this connection met the end of the stream.
    bool PeerClosed() const noexcept { return peerClosed_.load(); }

private:
    struct Link;
    std::shared_ptr<Link> Current() const;

    mutable std::mutex mutex_;
    std::shared_ptr<Link> link_;  // the connection or the connect in progress (under mutex_)
    std::atomic<bool> active_{false};
    std::atomic<bool> peerClosed_{false};
    std::atomic<int> readTimeoutMs_{DefaultTimeoutMs};
    std::atomic<int> writeTimeoutMs_{DefaultTimeoutMs};
};

} // namespace Platform
