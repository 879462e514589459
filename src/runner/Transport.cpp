#include "runner/Transport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace runner {

CancelToken::CancelToken() = default;

CancelToken::~CancelToken() {
    if (const int fd = fd_.load(); fd >= 0)
        ::close(fd);
}

int CancelToken::waitFd() const {
    int fd = fd_.load();
    if (fd >= 0)
        return fd;
    // Both sides get the one descriptor: a cancel() that comes while the
    // waiter makes it still wakes that waiter's poll.
    const int made = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0)
        return -1;
    if (fd_.compare_exchange_strong(fd, made))
        return made;
    ::close(made);
    return fd;
}

void CancelToken::cancel() {
    stopHeard();
    if (const int fd = waitFd(); fd >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
    }
}

bool CancelToken::cancelled() const {
    int state = state_.load();
    if (state == Running && deadline_ != Clock::time_point::max() && Clock::now() >= deadline_) {
        // On failure, state holds what another thread saw first.
        if (state_.compare_exchange_strong(state, TimedOut))
            state = TimedOut;
    }
    return state != Running;
}

void CancelToken::stopHeard() const {
    // A deadline already seen stays the reason.
    int running = Running;
    state_.compare_exchange_strong(running, Cancelled);
}

bool CancelToken::timedOut() const {
    return cancelled() && state_.load() == TimedOut;
}

namespace {

using Clock = CancelToken::Clock;

// Rounded up: poll() then never wakes before the deadline.
int remainingMs(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max())
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(left);
}

// The name lookups still at work, over the whole program. Never destroyed:
// a lookup that outlasts the wait at exit still reports its end here.
class RunningLookups {
public:
    void started() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++running_;
    }
    void ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        changed_.notify_all();
    }
    bool waitForNone(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
};

RunningLookups& runningLookups() {
    static RunningLookups* const lookups = new RunningLookups;
    return *lookups;
}

// One name lookup, shared between the connection attempt that waits for it
// and the thread that runs it. Whichever lets go last releases it, so an
// attempt that gives up (cancelled, out of time) returns at once and the
// lookup finishes and cleans up by itself.
class Lookup {
public:
    Lookup(QByteArray host, QByteArray service, NameLookup lookup)
        : host_(std::move(host)), service_(std::move(service)), lookup_(std::move(lookup)),
          doneFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Lookup() {
        if (found_)
            ::freeaddrinfo(found_);
        if (doneFd_ >= 0)
            ::close(doneFd_);
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    // Starts the lookup on a detached thread; false when none can be started.
    // The thread lets go of the lookup before it reports its end, so once
    // waitForNameLookups() has seen none running, none touches anything more.
    static bool start(const std::shared_ptr<Lookup>& lookup) {
        if (lookup->doneFd_ < 0)
            return false;
        runningLookups().started();
        try {
            std::thread([held = lookup]() mutable {
                held->run();
                held.reset();
                runningLookups().ended();
            }).detach();
        } catch (const std::system_error&) {
            runningLookups().ended();
            return false;
        }
        return true;
    }

    int doneFd() const { return doneFd_; }

    // The addresses found, handed over to the caller (release with
    // freeaddrinfo); null while the lookup runs or when it found nothing.
    addrinfo* take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(found_, nullptr);
    }
    bool done() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }

private:
    void run() {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (lookup_(host_.constData(), service_.constData(), &hints, &found) != 0)
            found = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            found_ = found;
            done_ = true;
        }
        const quint64 one = 1;
        [[maybe_unused]] ssize_t written = ::write(doneFd_, &one, sizeof one);
    }

    const QByteArray host_;
    const QByteArray service_;
    const NameLookup lookup_;
    const int doneFd_;
    mutable std::mutex mutex_;
    addrinfo* found_ = nullptr;
    bool done_ = false;
};

// The address of a host written as a number (127.0.0.1, ::1): no lookup,
// so no thread to start and nothing to wait for. Null for a name.
addrinfo* numericAddress(const QByteArray& host, const QByteArray& service) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), service.constData(), &hints, &found) != 0)
        return nullptr;
    return found;
}

class TcpTransport : public Transport {
public:
    TcpTransport(const CancelToken* cancel, NameLookup lookup)
        : cancel_(cancel), lookup_(std::move(lookup)) {}
    ~TcpTransport() override { close(); }

    bool connectTo(const QByteArray& host, quint16 port, int timeoutMs) override {
        close();
        error_ = TransportError::None;
        // One deadline for the lookup and the connection together.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        QByteArray name = host;
        if (name.startsWith('[') && name.endsWith(']'))
            name = name.mid(1, name.size() - 2);

        const QByteArray service = QByteArray::number(port);
        addrinfo* found = numericAddress(name, service);
        if (!found) {
            const auto lookup = std::make_shared<Lookup>(name, service, lookup_);
            if (!Lookup::start(lookup))
                return failWith(TransportError::Other);
            while (!lookup->done()) {
                const int ready = waitFor(lookup->doneFd(), POLLIN, deadline);
                if (ready <= 0)
                    return failWith(waitError(ready, TransportError::ConnectTimeout));
            }
            found = lookup->take();
            if (!found)
                return failWith(TransportError::NameLookup);
        }

        bool connected = false;
        // The last address tried tells why none could be reached.
        TransportError failure = TransportError::Other;
        for (addrinfo* a = found; a && !connected && !cancelled(); a = a->ai_next) {
            fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                           a->ai_protocol);
            if (fd_ < 0)
                continue;
            int error = 0;
            if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) {
                connected = true;
            } else if (errno != EINPROGRESS) {
                error = errno;
            } else if (const int ready = waitFor(fd_, POLLOUT, deadline); ready > 0) {
                socklen_t length = sizeof error;
                if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
                connected = error == 0;
            } else {
                failure = waitError(ready, TransportError::ConnectTimeout);
            }
            if (error != 0)
                failure = connectError(error);
            if (!connected)
                close();
        }
        if (found)
            ::freeaddrinfo(found);
        if (!connected)
            return failWith(cancelled() ? TransportError::Cancelled : failure);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }

    bool writeAll(QByteArrayView data, int timeoutMs) override {
        return writeAll(data, QByteArrayView(), timeoutMs);
    }

    bool writeAll(QByteArrayView first, QByteArrayView second, int timeoutMs) override {
        // One system call sends from both places, so a head and a large body
        // need no joined copy and still leave in as few packets as joined.
        iovec parts[2] = {{const_cast<char*>(first.data()), size_t(first.size())},
                          {const_cast<char*>(second.data()), size_t(second.size())}};
        int next = 0;
        for (;;) {
            while (next < 2 && parts[next].iov_len == 0)
                ++next;
            if (next == 2) {
                justSent_ = true;
                return true;
            }
            if (cancelled())
                return failWith(TransportError::Cancelled);
            msghdr message{};
            message.msg_iov = parts + next;
            message.msg_iovlen = size_t(2 - next);
            const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
            if (n > 0) {
                size_t sent = size_t(n);
                for (; sent > 0; ++next) {
                    const size_t step = std::min(sent, parts[next].iov_len);
                    parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + step;
                    parts[next].iov_len -= step;
                    sent -= step;
                    if (parts[next].iov_len > 0)
                        break;
                }
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (const int ready = waitFor(fd_, POLLOUT, timeoutMs); ready <= 0)
                    return failWith(waitError(ready, TransportError::TimedOut));
            } else {
                return failWith(streamError(n < 0 ? errno : 0));
            }
        }
    }

    qint64 read(char* buffer, qint64 size, int timeoutMs) override {
        if (fd_ < 0) {
            error_ = TransportError::Other;
            return -1;
        }
        for (;;) {
            // A server that never stops sending leaves nothing to wait for:
            // the cancel and the deadline are looked at before each read.
            if (cancelled()) {
                error_ = TransportError::Cancelled;
                return -1;
            }
            // Right after the request went out the answer is seldom there
            // yet: wait first instead of a read that finds nothing.
            if (std::exchange(justSent_, false)) {
                if (const int ready = waitFor(fd_, POLLIN, timeoutMs); ready <= 0) {
                    error_ = waitError(ready, TransportError::TimedOut);
                    return -1;
                }
            }
            const ssize_t n = ::recv(fd_, buffer, size_t(size), 0);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                error_ = streamError(errno);
                return -1;
            }
            if (const int ready = waitFor(fd_, POLLIN, timeoutMs); ready <= 0) {
                error_ = waitError(ready, TransportError::TimedOut);
                return -1;
            }
        }
    }

    void close() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    TransportError error() const override { return error_; }

private:
    bool cancelled() const { return cancel_ && cancel_->cancelled(); }

    bool failWith(TransportError error) {
        error_ = error;
        return false;
    }

    // A wait that ended without readiness: out of time, cancelled or broken.
    TransportError waitError(int ready, TransportError outOfTime) const {
        if (cancelled())
            return TransportError::Cancelled;
        return ready == 0 ? outOfTime : TransportError::Other;
    }

    static TransportError connectError(int error) {
        switch (error) {
        case ECONNREFUSED:
            return TransportError::Refused;
        case ETIMEDOUT:
            return TransportError::ConnectTimeout;
        default:
            return TransportError::Unreachable;
        }
    }

    static TransportError streamError(int error) {
        return error == ECONNRESET || error == EPIPE || error == ECONNABORTED
                   ? TransportError::Reset
                   : TransportError::Other;
    }

    int waitFor(int fd, short events, int timeoutMs) {
        return waitFor(fd, events, Clock::now() + std::chrono::milliseconds(timeoutMs));
    }

    // 1 when fd is ready, 0 on time-out, -1 on error or cancellation. The
    // token's deadline bounds every wait: when it comes first, the wait ends
    // as cancelled by it, not as out of its own time.
    int waitFor(int fd, short events, Clock::time_point deadline) {
        const Clock::time_point until =
            cancel_ ? std::min(deadline, cancel_->deadline()) : deadline;
        // Until then the wait is not slow yet.
        Clock::time_point slowAt = Clock::time_point::max();
        if (cancel_ && cancel_->slowAfter().count() > 0)
            slowAt = Clock::now() + cancel_->slowAfter();
        for (;;) {
            if (cancelled())
                return -1;
            const int stopFd = cancel_ ? cancel_->stopFd() : -1;
            pollfd fds[3] = {{fd, events, 0},
                             {cancel_ && stopFd < 0 ? cancel_->waitFd() : -1, POLLIN, 0},
                             {stopFd, POLLIN, 0}};
            const int ready = ::poll(fds, 3, remainingMs(std::min(until, slowAt)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return -1;
            if (fds[2].revents != 0)
                cancel_->stopHeard();
            if (cancelled())
                return -1;
            if (ready == 0 && slowAt != Clock::time_point::max() && Clock::now() >= slowAt) {
                // Again after as long while the wait goes on: what the
                // caller shows may take more than one go.
                cancel_->slowWait();
                slowAt = Clock::now() + cancel_->slowAfter();
                continue;
            }
            if (ready == 0 && Clock::now() < until)
                continue; // never out of time before the time
            if (ready == 0)
                return 0;
            return 1; // readiness or an error state: the next call tells which
        }
    }

    const CancelToken* cancel_ = nullptr;
    NameLookup lookup_;
    int fd_ = -1;
    bool justSent_ = false; // the last call sent: the next read waits first
    TransportError error_ = TransportError::None;
};

} // namespace

bool waitForNameLookups(std::chrono::milliseconds bound) {
    return runningLookups().waitForNone(bound);
}

std::unique_ptr<Transport> makeTcpTransport(const CancelToken* cancel, NameLookup lookup) {
    if (!lookup)
        lookup = ::getaddrinfo;
    return std::make_unique<TcpTransport>(cancel, std::move(lookup));
}

} // namespace runner
