#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const QByteArray unexpectedReply = "HTTP/1.0 500 Unexpected\r\n\r\n";

// An endless reply sends its chunk in blocks of at least this size, so a fast
// client is not fed a few bytes per system call.
constexpr qsizetype endlessBlockMin = 64 * 1024;

// Where the request's head ends (just past its empty line), or -1 while the
// empty line has not arrived. Lines end at LF, with or without a CR before it.
qsizetype headEnd(const QByteArray& in) {
    for (qsizetype at = in.indexOf('\n'); at >= 0; at = in.indexOf('\n', at + 1)) {
        qsizetype next = at + 1;
        if (next < in.size() && in[next] == '\r')
            ++next;
        if (next < in.size() && in[next] == '\n')
            return next + 1;
    }
    return -1;
}

// The value of the head's first Content-Length field, or 0 when there is none
// or it is no number.
qsizetype contentLength(const QByteArray& head) {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive))
            continue;
        bool ok = false;
        const qlonglong value = line.mid(colon + 1).trimmed().toLongLong(&ok);
        return ok && value > 0 ? qsizetype(value) : 0;
    }
    return 0;
}

} // namespace

struct LoopbackServer::Connection {
    enum class Phase {
        Request, // reading the request
        Send,    // sending the reply's bytes (and an endless reply's chunks)
        Hold,    // all sent; waiting for the client to close
        Silent,  // sending nothing; waiting for the client to close or the stop
    };

    int fd = -1;
    std::size_t index = 0; // of this connection's record
    CannedReply reply;
    Phase phase = Phase::Request;
    QByteArray in;           // request bytes received so far
    QByteArray out;          // bytes being sent
    qsizetype sent = 0;      // how much of `out` has gone
    qsizetype pieceLeft = 0; // while dripping: what is left of the current piece
    Clock::time_point nextPiece;
    bool peerClosed = false;

    ~Connection() {
        if (fd >= 0)
            ::close(fd);
    }
    bool dripping() const { return reply.pieceSize > 0; }
    bool waitingForPiece(Clock::time_point now) const {
        return phase == Phase::Send && dripping() && pieceLeft == 0 && now < nextPiece;
    }
};

LoopbackServer::LoopbackServer(QList<CannedReply> replies)
    : replies_(replies.begin(), replies.end()) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // the kernel picks a free port
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        ::close(fd);
        return;
    }
    listenFd_ = fd;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
    stop();
}

void LoopbackServer::stop() {
    if (thread_.joinable()) {
        const quint64 one = 1;
        while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
}

void LoopbackServer::addReply(CannedReply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

QList<QByteArray> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    QList<QByteArray> out;
    for (const Record& record : records_)
        out.append(record.request);
    return out;
}

QList<QByteArray> LoopbackServer::trailingBytes() const {
    std::lock_guard lock(mutex_);
    QList<QByteArray> out;
    for (const Record& record : records_)
        out.append(record.trailing);
    return out;
}

int LoopbackServer::connections() const {
    std::lock_guard lock(mutex_);
    return int(records_.size());
}

int LoopbackServer::unexpectedConnections() const {
    std::lock_guard lock(mutex_);
    return unexpected_;
}

bool LoopbackServer::waitForRequests(int count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return requestsDone_ >= count; });
}

void LoopbackServer::run() {
    std::vector<pollfd> fds;
    for (;;) {
        const Clock::time_point now = Clock::now();
        int timeoutMs = -1;
        fds.assign({{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}});
        for (const auto& connection : open_) {
            short events = connection->peerClosed ? 0 : POLLIN;
            if (connection->waitingForPiece(now)) {
                const auto wait =
                    std::chrono::ceil<std::chrono::milliseconds>(connection->nextPiece - now);
                if (timeoutMs < 0 || wait.count() < timeoutMs)
                    timeoutMs = int(wait.count());
            } else if (connection->phase == Connection::Phase::Send) {
                events |= POLLOUT;
            }
            fds.push_back({connection->fd, events, 0});
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            break;
        // Connections accepted now are served from the next round on.
        const std::size_t served = open_.size();
        if (fds[1].revents)
            accept();
        for (std::size_t i = served; i-- > 0;) {
            if (!serve(*open_[i], fds[i + 2].revents))
                open_.erase(open_.begin() + qsizetype(i));
        }
    }
    // A request still coming in is recorded as far as it got.
    for (const auto& connection : open_) {
        if (connection->phase == Connection::Phase::Request)
            requestDone(*connection);
    }
    open_.clear();
}

void LoopbackServer::accept() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Pieces of a slow drip must leave one by one, not wait for each other.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        {
            std::lock_guard lock(mutex_);
            connection->index = records_.size();
            records_.emplace_back();
            if (replies_.empty()) {
                ++unexpected_;
                connection->reply = CannedReply::close(unexpectedReply);
            } else {
                connection->reply = std::move(replies_.front());
                replies_.pop_front();
            }
        }
        changed_.notify_all();
        open_.push_back(std::move(connection));
    }
}

// Moves one connection on as far as it can go now; false when it is to be
// closed.
bool LoopbackServer::serve(Connection& connection, short revents) {
    using Phase = Connection::Phase;
    if ((revents & (POLLIN | POLLHUP | POLLERR)) && !readFrom(connection))
        return false;
    if (connection.phase == Phase::Request && connection.peerClosed)
        requestDone(connection);
    if (connection.phase == Phase::Hold || connection.phase == Phase::Silent)
        return !connection.peerClosed;
    if (connection.phase == Phase::Send) {
        if (connection.reply.mode == CannedReply::Mode::Endless && connection.peerClosed)
            return false;
        return writeTo(connection);
    }
    return true;
}

// Takes what the client has sent; false when the connection broke.
bool LoopbackServer::readFrom(Connection& connection) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            connection.peerClosed = true;
            return true;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            if (connection.phase == Connection::Phase::Request)
                requestDone(connection);
            return false;
        }
        if (connection.phase != Connection::Phase::Request) {
            std::lock_guard lock(mutex_);
            records_[connection.index].trailing.append(buffer, n);
            continue;
        }
        connection.in.append(buffer, n);
        const qsizetype head = headEnd(connection.in);
        if (head >= 0 && connection.in.size() >= head + contentLength(connection.in.left(head)))
            requestDone(connection);
    }
}

// Records the request and starts acting out the reply.
void LoopbackServer::requestDone(Connection& connection) {
    const QByteArray& in = connection.in;
    const qsizetype head = headEnd(in);
    const qsizetype length =
        head < 0 ? in.size() : qMin(in.size(), head + contentLength(in.left(head)));
    {
        std::lock_guard lock(mutex_);
        Record& record = records_[connection.index];
        record.request = in.left(length);
        record.trailing = in.mid(length);
        record.requestDone = true;
        ++requestsDone_;
    }
    changed_.notify_all();
    connection.in.clear();

    using Mode = CannedReply::Mode;
    switch (connection.reply.mode) {
    case Mode::Silent:
        connection.phase = Connection::Phase::Silent;
        return;
    case Mode::HangUp:
        connection.out.clear();
        break;
    case Mode::Close:
    case Mode::KeepOpen:
    case Mode::Endless:
        connection.out = connection.reply.bytes;
        break;
    }
    connection.phase = Connection::Phase::Send;
    connection.sent = 0;
    connection.pieceLeft = 0;
    connection.nextPiece = Clock::now();
}

// Sends what may go now; false when the connection is done or broke.
bool LoopbackServer::writeTo(Connection& connection) {
    const CannedReply& reply = connection.reply;
    for (;;) {
        if (connection.sent == connection.out.size()) {
            if (reply.mode == CannedReply::Mode::Endless && !reply.chunk.isEmpty()) {
                connection.out =
                    reply.chunk.repeated(qMax<qsizetype>(1, endlessBlockMin / reply.chunk.size()));
                connection.sent = 0;
            } else if (reply.mode == CannedReply::Mode::KeepOpen ||
                       reply.mode == CannedReply::Mode::Endless) {
                connection.phase = Connection::Phase::Hold;
                return !connection.peerClosed;
            } else {
                return false;
            }
        }
        qsizetype size = connection.out.size() - connection.sent;
        if (connection.dripping()) {
            if (connection.pieceLeft == 0) {
                if (Clock::now() < connection.nextPiece)
                    return true;
                connection.pieceLeft = reply.pieceSize;
            }
            size = qMin(size, connection.pieceLeft);
        }
        const ssize_t n = ::send(connection.fd, connection.out.constData() + connection.sent,
                                 std::size_t(size), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        connection.sent += n;
        if (connection.dripping()) {
            connection.pieceLeft -= n;
            if (connection.pieceLeft == 0)
                connection.nextPiece = Clock::now() + std::chrono::milliseconds(reply.pauseMs);
        }
    }
}
