#include "runner/DescriptorWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace runner {

namespace {

// Linux moves at most about 2 GiB per write() call.
constexpr qsizetype MaxWrite = qsizetype(1) << 30;

// Until `fd` takes bytes or reports an error (which the next write then
// names): 0, or ECANCELED once `stopFd` is readable, as `when` says.
int waitUntilWritable(int fd, int stopFd, StopWhen when) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (fds[1].revents & POLLNVAL)
            return EBADF;
        if (when == StopWhen::Blocked && fds[0].revents != 0)
            return 0;
        if (fds[1].revents != 0)
            return ECANCELED;
        if (fds[0].revents != 0)
            return 0;
    }
}

int writeEvery(int fd, QByteArrayView bytes, qsizetype most, bool waiting, int stopFd,
               StopWhen when = StopWhen::Asked) {
    const char* next = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        if (waiting)
            if (const int error = waitUntilWritable(fd, stopFd, when))
                return error;
        const ssize_t written = ::write(fd, next, size_t(std::min(left, most)));
        if (written < 0) {
            if (errno == EINTR || (waiting && errno == EAGAIN))
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        next += written;
        left -= written;
    }
    return 0;
}

} // namespace

OutputDescriptor::OutputDescriptor(int fd) : fd_(fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error_ = errno;
        return;
    }
    // A regular file or the null device never waits on a reader and takes
    // everything at once; a pipe that poll() says takes bytes takes PIPE_BUF
    // of them, a terminal less, in pieces its line discipline can hold.
    neverWaits_ = S_ISREG(info.st_mode) || (S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3));
    piece_ = neverWaits_ ? MaxWrite : S_ISCHR(info.st_mode) ? 512 : PIPE_BUF;
}

int OutputDescriptor::writeAll(QByteArrayView bytes, int stopFd, StopWhen when) const {
    if (error_ != 0)
        return error_;
    // Nothing to wait for, and no stop that would cut it short: no poll().
    if (neverWaits_ && when == StopWhen::Blocked)
        return writeAllNow(fd_, bytes);
    // The mode may change under us (another program sharing the descriptor),
    // and matters only for more than one piece: asked then, and only then.
    qsizetype most = piece_;
    if (bytes.size() > most) {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0)
            return errno;
        if (flags & O_NONBLOCK)
            most = MaxWrite;
    }
    return writeEvery(fd_, bytes, most, true, stopFd, when);
}

qsizetype OutputDescriptor::writeReady(QByteArrayView bytes) const {
    if (error_ != 0)
        return -error_;
    if (neverWaits_) {
        const int error = writeAllNow(fd_, bytes);
        return error == 0 ? bytes.size() : -error;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        pollfd ready = {fd_, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, 0);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            return -errno;
        if (polled == 0)
            break;
        // A piece that poll() says fits: a descriptor in blocking mode is
        // not left blocked in the write.
        const ssize_t put =
            ::write(fd_, bytes.data() + written, size_t(std::min(bytes.size() - written, piece_)));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EAGAIN)
            break;
        if (put < 0)
            return -errno;
        if (put == 0)
            return -EIO;
        written += put;
    }
    return written;
}

int writeAllTo(int fd, QByteArrayView bytes, int stopFd, StopWhen when) {
    return OutputDescriptor(fd).writeAll(bytes, stopFd, when);
}

int writeAllNow(int fd, QByteArrayView bytes) {
    return writeEvery(fd, bytes, MaxWrite, false, -1);
}

int closeWritten(int& fd) {
    // On Linux the descriptor is gone even when close() is interrupted.
    if (::close(std::exchange(fd, -1)) != 0 && errno != EINTR)
        return errno;
    return 0;
}

} // namespace runner
