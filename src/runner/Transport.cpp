#include "runner/Transport.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace runner {

CancelToken::CancelToken() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelToken::~CancelToken() {
    if (fd_ >= 0)
        ::close(fd_);
}

void CancelToken::cancel() {
    cancelled_.store(true);
    if (fd_ >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] ssize_t written = ::write(fd_, &one, sizeof one);
    }
}

namespace {

using Clock = std::chrono::steady_clock;

class TcpTransport : public Transport {
public:
    explicit TcpTransport(const CancelToken* cancel) : cancel_(cancel) {}
    ~TcpTransport() override { close(); }

    bool connectTo(const QByteArray& host, quint16 port, int timeoutMs) override {
        close();
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        QByteArray name = host;
        if (name.startsWith('[') && name.endsWith(']'))
            name = name.mid(1, name.size() - 2);

        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const QByteArray service = QByteArray::number(port);
        if (::getaddrinfo(name.constData(), service.constData(), &hints, &found) != 0)
            return false;

        bool connected = false;
        for (addrinfo* a = found; a && !connected && !cancelled(); a = a->ai_next) {
            fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                           a->ai_protocol);
            if (fd_ < 0)
                continue;
            if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) {
                connected = true;
            } else if (errno == EINPROGRESS && waitFor(POLLOUT, remainingMs(deadline)) > 0) {
                int error = 0;
                socklen_t length = sizeof error;
                connected =
                    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
            if (!connected)
                close();
        }
        ::freeaddrinfo(found);
        if (connected) {
            const int one = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        return connected;
    }

    bool writeAll(QByteArrayView data, int timeoutMs) override {
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t n =
                ::send(fd_, data.data() + done, size_t(data.size() - done), MSG_NOSIGNAL);
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (waitFor(POLLOUT, timeoutMs) <= 0)
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    qint64 read(char* buffer, qint64 size, int timeoutMs) override {
        if (fd_ < 0)
            return -1;
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, size_t(size), 0);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            if (waitFor(POLLIN, timeoutMs) <= 0)
                return -1;
        }
    }

    void close() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    bool cancelled() const { return cancel_ && cancel_->cancelled(); }

    static int remainingMs(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return left.count() > 0 ? int(left.count()) : 0;
    }

    // 1 when the socket is ready, 0 on time-out, -1 on error or cancellation.
    int waitFor(short events, int timeoutMs) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (cancelled())
                return -1;
            pollfd fds[2] = {{fd_, events, 0}, {cancel_ ? cancel_->waitFd() : -1, POLLIN, 0}};
            const int ready = ::poll(fds, 2, remainingMs(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return -1;
            if (cancelled())
                return -1;
            if (ready == 0)
                return 0;
            return 1; // readiness or an error state: the next call tells which
        }
    }

    const CancelToken* cancel_ = nullptr;
    int fd_ = -1;
};

} // namespace

std::unique_ptr<Transport> makeTcpTransport(const CancelToken* cancel) {
    return std::make_unique<TcpTransport>(cancel);
}

} // namespace runner
