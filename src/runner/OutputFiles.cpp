#include "runner/OutputFiles.h"

#include "runner/DescriptorWriter.h"
#include "runner/FileError.h"
#include "runner/FileReplacement.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace runner {

namespace {

// The error a pipe or socket the window will not write is refused with:
// "Cannot create file "...". Operation not supported."
constexpr int RefusedPipe = EOPNOTSUPP;

// The terminal runner looks again this often for a reader of a pipe that has
// none yet: a pipe cannot be waited on for one without being opened, and an
// open that waits cannot be stopped.
constexpr int ReaderRetryMs = 50;

// The three ways a file is written, chosen once when it is opened.
enum class Way {
    Replaced, // a regular file or a new name, through a temporary
    InPlace,  // a target that is not a regular file (a device, a pipe)
    Dangling, // the missing file a link leads to, made where the link says
};

bool isPipeOrSocket(mode_t mode) {
    return S_ISFIFO(mode) || S_ISSOCK(mode);
}

// Whether a stop was asked for: the stop descriptor became readable within
// `timeoutMs`.
bool stopAsked(int stopFd, int timeoutMs) {
    pollfd stop{stopFd, POLLIN, 0};
    return ::poll(&stop, 1, timeoutMs) > 0;
}

// One output file; every step reports 0 or the system's error number. open()
// picks the way the file is written, once; write() and commit() follow it.
// Whatever is still open is closed, and a named temporary not yet in place
// removed, on every path out of a writer, exceptions included.
class OutputFile {
public:
    explicit OutputFile(const OutputWait& wait) : wait_(wait) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int open(const QString& name);
    int write(QByteArrayView bytes);
    int commit();

private:
    bool mayWait() const { return wait_.pipes == PipePolicy::WaitWithStop; }
    int openPipe(const QByteArray& path);
    int openDangling(const QByteArray& path);

    OutputWait wait_;
    Way way_ = Way::InPlace;
    int fd_ = -1; // the target itself, written in place
    FileReplacement replacement_;
};

OutputFile::~OutputFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

int OutputFile::open(const QString& name) {
    const QByteArray path = QFile::encodeName(name);
    if (path.isEmpty())
        return ENOENT;
    // A NUL would silently cut the name short and write some other file.
    if (path.contains('\0'))
        return EINVAL;

    // A pipe is looked at before it is opened: opening its writing end tells
    // a reader that a writer came and, once closed, that it went.
    struct stat named {};
    if (::stat(path.constData(), &named) == 0 && isPipeOrSocket(named.st_mode)) {
        if (!mayWait())
            return RefusedPipe;
        if (S_ISFIFO(named.st_mode))
            return openPipe(path);
    }

    // O_NONBLOCK: opening a device does not wait for it (a modem's line).
    fd_ = ::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        if (errno != ENOENT)
            return errno;
        struct stat link {};
        if (::lstat(path.constData(), &link) == 0)
            return openDangling(path);
        way_ = Way::Replaced;
        return replacement_.openNew(path);
    }

    struct stat old {};
    if (::fstat(fd_, &old) != 0)
        return errno;
    if (!S_ISREG(old.st_mode)) {
        // Devices and pipes have nothing to keep: they are written as they are.
        way_ = Way::InPlace;
        // A pipe put in place of the name since it was looked at.
        return isPipeOrSocket(old.st_mode) && !mayWait() ? RefusedPipe : 0;
    }
    way_ = Way::Replaced;
    return replacement_.openReplacing(path, std::exchange(fd_, -1), old);
}

// The terminal runner's pipe: opened once something reads it, written in
// place. Until a reader comes, a stop ends the wait.
int OutputFile::openPipe(const QByteArray& path) {
    way_ = Way::InPlace;
    for (;;) {
        fd_ = ::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0)
            return 0;
        if (errno != ENXIO) // ENXIO: nothing reads it yet
            return errno;
        if (stopAsked(wait_.stopFd, ReaderRetryMs))
            return ECANCELED;
    }
}

// A link that leads nowhere is followed and its file made, in place.
int OutputFile::openDangling(const QByteArray& path) {
    way_ = Way::Dangling;
    fd_ = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    return fd_ < 0 ? errno : 0;
}

int OutputFile::write(QByteArrayView bytes) {
    switch (way_) {
    case Way::Replaced:
        return replacement_.write(bytes);
    case Way::InPlace:
        if (mayWait())
            return writeAllTo(fd_, bytes, wait_.stopFd);
        break;
    case Way::Dangling:
        break;
    }
    return writeAllNow(fd_, bytes);
}

int OutputFile::commit() {
    if (way_ == Way::Replaced)
        return replacement_.commit();
    return closeWritten(fd_);
}

} // namespace

void writeStreamFile(const QString& name, QByteArrayView bytes, const OutputWait& wait) {
    OutputFile file(wait);
    if (const int error = file.open(name))
        throw FileError(cannotCreateFileMessage(name, error), error);
    int error = file.write(bytes);
    if (error == 0)
        error = file.commit();
    if (error != 0)
        throw FileError(streamWriteErrorMessage(), error);
}

void writeTextFile(const QString& name, QByteArrayView text, const OutputWait& wait) {
    OutputFile file(wait);
    int error = file.open(name);
    if (error == 0)
        error = file.write(text);
    if (error == 0)
        error = file.commit();
    if (error != 0)
        throw FileError(textFileErrorMessage(name, error), error);
}

} // namespace runner
