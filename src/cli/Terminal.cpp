#include "cli/Terminal.h"

#include "runner/DisplayText.h"
#include "runner/FileError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace cli {

namespace {

// A write to a regular file or the null device never waits on a reader.
bool neverWaits(const struct stat& info) {
    return S_ISREG(info.st_mode) || (S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3));
}

// The most one write() may be given once poll() says `fd` takes bytes, so
// that a descriptor in blocking mode does not block: a pipe takes PIPE_BUF
// then; a terminal takes less, in pieces its line discipline can hold.
qsizetype pieceFor(const struct stat& info, int flags) {
    constexpr qsizetype Unlimited = qsizetype(1) << 30;
    if (neverWaits(info) || (flags & O_NONBLOCK))
        return Unlimited;
    if (S_ISCHR(info.st_mode))
        return 512;
    return PIPE_BUF;
}

// 0 when `fd` takes bytes (or has an error the write will name), ECANCELED
// when it does not and a stop was asked for.
int waitForRoom(int fd, int stopFd) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, stopFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (fds[0].revents != 0)
            return 0;
        if (fds[1].revents != 0)
            return ECANCELED;
    }
}

} // namespace

int writeToTerminal(int fd, QByteArrayView bytes, int stopFd) {
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fstat(fd, &info) != 0)
        return errno;
    const bool wait = !neverWaits(info);
    const qsizetype piece = pieceFor(info, flags);
    const char* next = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        if (wait) {
            if (const int error = waitForRoom(fd, stopFd))
                return error;
        }
        const ssize_t written = ::write(fd, next, size_t(std::min(left, piece)));
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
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

QString shownPath(const QString& path) {
    return runner::displayText(QFile::encodeName(path));
}

QString shownMessage(const QString& message) {
    return runner::displayText(QFile::encodeName(message));
}

bool Terminal::writeOut(QByteArrayView bytes) {
    if (outFailed_)
        return false;
    const int error = writeToTerminal(outFd_, bytes, stopFd_);
    if (error == 0)
        return true;
    outFailed_ = true;
    if (error != ECANCELED)
        say(QStringLiteral("cannot write standard output: ") +
            runner::systemErrorDescription(error));
    return false;
}

void Terminal::say(const QString& line) {
    const QByteArray bytes = "quorvane-run: " + line.toUtf8() + '\n';
    writeToTerminal(errFd_, bytes, stopFd_);
}

void Terminal::quote(const QString& line) {
    const QByteArray bytes = "  | " + line.toUtf8() + '\n';
    writeToTerminal(errFd_, bytes, stopFd_);
}

} // namespace cli
