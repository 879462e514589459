#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <functional>
#include <memory>

namespace runner {

// Lets another thread stop a blocked exchange at once: every wait of a
// transport that shares the token ends when it is cancelled.
class CancelToken {
public:
    CancelToken();
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void cancel();
    bool cancelled() const { return cancelled_.load(); }
    int waitFd() const { return fd_; } // becomes readable once cancelled

private:
    std::atomic<bool> cancelled_{false};
    int fd_ = -1;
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
    // Up to size bytes: > 0 bytes read, 0 the server closed, -1 an error, a
    // time-out without any byte, or cancellation.
    virtual qint64 read(char* buffer, qint64 size, int timeoutMs) = 0;
    virtual void close() = 0;
};

using TransportFactory = std::function<std::unique_ptr<Transport>()>;

// A plain TCP connection (name lookup, then each address in turn).
std::unique_ptr<Transport> makeTcpTransport(const CancelToken* cancel);

} // namespace runner
