/*
 * Helpers that make file code meet another process's lock or a full disk: a forked child holds an
 * fcntl record lock, or a lowered file-size limit is set with SIGXFSZ handled. Each is undone by
 * its destructor.
 */
#include "support/FileProcesses.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

qsizetype openDescriptors() {
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}

LockingProcess::LockingProcess(const QString& path, short lockType) {
    const QByteArray name = QFile::encodeName(path);
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0)
        qFatal("pipe failed");
    // A child process is needed because a process's own fcntl locks never conflict with each
    // other.
    child_ = ::fork();
    if (child_ < 0)
        qFatal("fork failed");
    if (child_ == 0) {
        // Only async-signal-safe calls from here on.
        ::close(ready[0]);
        ::close(release[1]);
        // A write lock needs a descriptor open for writing. The zeroed flock, with l_len 0, locks
        // the whole file.
        const int fd = ::open(name.constData(), lockType == F_WRLCK ? O_RDWR : O_RDONLY);
        struct flock lock {};
        lock.l_type = lockType;
        lock.l_whence = SEEK_SET;
        const char held = (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) ? 1 : 0;
        (void)!::write(ready[1], &held, 1);
        char byte;
        (void)!::read(release[0], &byte, 1); // returns when the parent closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releaseFd_ = release[1];
    char held = 0;
    // If the child ends before writing its byte, read returns 0 and held_ is false.
    held_ = ::read(ready[0], &held, 1) == 1 && held == 1;
    ::close(ready[0]);
}

// Closing the release pipe gives the child end-of-file, so it exits and its lock goes; waitpid
// reaps it.
LockingProcess::~LockingProcess() {
    ::close(releaseFd_);
    ::waitpid(child_, nullptr, 0);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes, void (*atLimit)(int)) {
    struct sigaction action {};
    // The handler is installed before the limit, so the limit never stands while SIGXFSZ would
    // still end the process. Only rlim_cur changes, so the old limit can be put back.
    action.sa_handler = atLimit != nullptr ? atLimit : SIG_IGN;
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0 || ::sigaction(SIGXFSZ, &action, &oldAction_) != 0)
        qFatal("cannot limit file sizes");
    struct rlimit limit = old_;
    limit.rlim_cur = bytes;
    held_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    if (held_ && ::setrlimit(RLIMIT_FSIZE, &old_) != 0)
        qFatal("cannot lift the file size limit");
    ::sigaction(SIGXFSZ, &oldAction_, nullptr);
}
