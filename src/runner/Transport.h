#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

struct addrinfo;

namespace runner {

// Lets another thread stop a blocked exchange at once: every wait of a
// transport that shares the token ends when it is cancelled. A token may
// also carry a deadline for the whole work: no wait goes past it, and once
// it has passed the token counts as cancelled, by the deadline.
class CancelToken {
public:
    using Clock = std::chrono::steady_clock;

    CancelToken();
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void cancel();
    // Set before the token is shared with another thread.
    void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }
    // Clock::time_point::max() when there is none.
    Clock::time_point deadline() const { return deadline_; }
    // Cancelled, or the deadline has passed. Whichever is seen first stays
    // the reason: a cancel after the deadline does not undo the time-out.
    bool cancelled() const;
    // The deadline, not cancel(), ended the work.
    bool timedOut() const;
    // Becomes readable once cancelled; made on first need, by whichever of
    // the waiter and cancel() asks first. -1 when none could be made.
    int waitFd() const;

    // For work done on the thread that would otherwise cancel it (the
    // terminal runner's runs in turn), which no other thread can reach while
    // it waits. Both are set before the token is shared.
    // `fd` (-1: none) stops the work as cancel() would once it is readable
    // (a stop signal's pipe), and the waits watch it instead of waitFd(),
    // which is then never made: cancel() from another thread still marks
    // the token, but a wait hears it only when it next wakes.
    void setStopFd(int fd) { stopFd_ = fd; }
    int stopFd() const { return stopFd_; }
    // A wait calls `hook` each time it has gone `after` more without
    // readiness, on the waiting thread, then goes on: the caller shows what
    // it holds while the server keeps it waiting. The hook must not wait
    // itself.
    void setSlowWaitHook(std::chrono::milliseconds after, std::function<void()> hook) {
        slowAfter_ = after;
        slowWait_ = std::move(hook);
    }
    std::chrono::milliseconds slowAfter() const { return slowAfter_; }
    void slowWait() const {
        if (slowWait_)
            slowWait_();
    }
    // Marks the token cancelled without waking anyone: a wait found the stop
    // descriptor readable (and cancel() starts with it).
    void stopHeard() const;

private:
    enum State { Running, Cancelled, TimedOut };
    mutable std::atomic<int> state_{Running};
    Clock::time_point deadline_ = Clock::time_point::max();
    mutable std::atomic<int> fd_{-1};
    int stopFd_ = -1;
    std::chrono::milliseconds slowAfter_{0};
    std::function<void()> slowWait_;
};

// What made a transport call fail, as far as the transport knows it.
enum class TransportError {
    None,
    NameLookup,     // the host's name was not found
    Refused,        // nothing listens on the port
    Unreachable,    // the connection failed otherwise (no route, network down, ...)
    ConnectTimeout, // the lookup and the connection took longer than allowed
    TimedOut,       // a read or write waited longer than allowed
    Reset,          // the connection broke (reset, or the peer went away while writing)
    Closed,         // the peer closed the connection: a read found its end
    Cancelled,      // the cancel token ended the wait (a cancel or its deadline)
    Other,          // a failure the transport cannot name
};

// The narrow road between the client and the network: a byte stream to one
// server. The client drives whole exchanges through it, so tests can put a
// loopback server or plain memory behind it.
class Transport {
public:
    virtual ~Transport() = default;

    // One connection attempt to host:port (host as written, IPv6 literals in
    // brackets allowed), giving up after timeoutMs.
    virtual bool connectTo(const QByteArray& host, quint16 port, int timeoutMs) = 0;
    // All of data, or false; waits at most timeoutMs for each bit of progress.
    virtual bool writeAll(QByteArrayView data, int timeoutMs) = 0;
    // `first` and then `second`, as if joined, without joining them: a large
    // request body goes from where it lies. Same waits as above.
    virtual bool writeAll(QByteArrayView first, QByteArrayView second, int timeoutMs) {
        return writeAll(first, timeoutMs) && writeAll(second, timeoutMs);
    }
    // Up to size bytes: > 0 bytes read, 0 the server closed, -1 an error, a
    // time-out without any byte, or cancellation.
    virtual qint64 read(char* buffer, qint64 size, int timeoutMs) = 0;
    virtual void close() = 0;
    // What made the last failing call fail; Other when the transport cannot tell.
    virtual TransportError error() const { return TransportError::Other; }
};

using TransportFactory = std::function<std::unique_ptr<Transport>()>;

// The system's name lookup, in the shape of getaddrinfo(); replaceable so a
// test can hold a lookup up for as long as it likes.
using NameLookup = std::function<int(const char* host, const char* service, const addrinfo* hints,
                                     addrinfo** found)>;

// A plain TCP connection: name lookup, then each address in turn. The lookup
// runs on a thread of its own, so the cancel token and the connect time-out
// end a wait for it like any other; a lookup given up on finishes and cleans
// up by itself. Without `lookup`, the system's getaddrinfo() is used; what a
// replacement finds is released with freeaddrinfo().
std::unique_ptr<Transport> makeTcpTransport(const CancelToken* cancel, NameLookup lookup = nullptr);

// Waits until every name lookup that a TCP transport started has returned,
// or `bound` has passed; true when none is left. A lookup given up on
// (cancelled, out of time) runs on inside the system's resolver; the program
// calls this once at exit, so such a lookup does not outlive it unless it
// hangs past the bound.
bool waitForNameLookups(std::chrono::milliseconds bound);

} // namespace runner
