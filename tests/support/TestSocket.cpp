#include "support/TestSocket.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

bool accepts(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

TestSocket::TestSocket(quint16 port, int guardMs) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    const timeval guard{guardMs / 1000, (guardMs % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    // Pieces written one by one must leave one by one.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        close();
}

TestSocket::~TestSocket() {
    close();
}

bool TestSocket::write(QByteArrayView bytes, qsizetype pieceSize) {
    qsizetype sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        qsizetype size = bytes.size() - sent;
        if (pieceSize > 0)
            size = qMin(size, pieceSize);
        const ssize_t n = ::send(fd_, bytes.data() + sent, std::size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return fd_ >= 0;
}

QByteArray TestSocket::read(qsizetype count) {
    QByteArray out;
    char buffer[64 * 1024];
    while (fd_ >= 0 && out.size() < count) {
        const std::size_t size = std::size_t(qMin<qsizetype>(sizeof buffer, count - out.size()));
        const ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            sawEnd_ = n == 0;
            break;
        }
        out.append(buffer, n);
    }
    return out;
}

QByteArray TestSocket::readAll() {
    QByteArray out;
    sawEnd_ = false;
    while (fd_ >= 0 && !sawEnd_) {
        const QByteArray piece = read(64 * 1024);
        if (piece.isEmpty())
            break;
        out.append(piece);
    }
    return out;
}

bool TestSocket::isQuiet() const {
    if (fd_ < 0)
        return false;
    pollfd entry{fd_, POLLIN | POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 0;
}

void TestSocket::shutdownWrite() {
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_WR);
}

void TestSocket::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

quint16 freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool waitUntilAccepting(QProcess& process, quint16 port, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!accepts(port)) {
        if (process.state() == QProcess::NotRunning || process.waitForFinished(20) ||
            deadline.hasExpired())
            return false;
    }
    return true;
}
