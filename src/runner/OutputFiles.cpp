#include "runner/OutputFiles.h"

#include "runner/FileError.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runner {

namespace {

// Linux moves at most about 2 GiB per write() call.
constexpr qsizetype MaxWrite = qsizetype(1) << 30;

// One output file; every step reports 0 or the system's error number. Closes
// on every path out of a writer, exceptions included.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int create(const QString& name);
    int writeAll(QByteArrayView bytes);
    int close();

private:
    int fail(int error);

    int Fd = -1;
};

OutputFile::~OutputFile() {
    if (Fd >= 0)
        ::close(Fd);
}

int OutputFile::fail(int error) {
    ::close(Fd);
    Fd = -1;
    return error;
}

int OutputFile::create(const QString& name) {
    const QByteArray encoded = QFile::encodeName(name);
    if (encoded.isEmpty())
        return ENOENT;
    // A NUL would silently cut the name short and write some other file.
    if (encoded.contains('\0'))
        return EINVAL;

    // No O_TRUNC: a file that another program is writing must not be emptied
    // before the lock below has shown it free. O_NONBLOCK makes a pipe with
    // no reader fail (ENXIO) instead of hanging the window.
    Fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (Fd < 0)
        return errno;

    struct stat info {};
    if (::fstat(Fd, &info) != 0)
        return fail(errno);
    if (S_ISREG(info.st_mode)) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET; // start 0, length 0: the whole file
        // File systems without locks (some network mounts) are written anyway.
        if (::fcntl(Fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES))
            return fail(errno);
        // Only a file that holds something is emptied: ext4 takes truncating
        // to zero as the start of a replacement and, at close, pushes the new
        // bytes toward the disk at once, which for a large log cost about
        // half as much again as the write itself. A new file needs none of it.
        if (info.st_size != 0 && ::ftruncate(Fd, 0) != 0)
            return fail(errno);
    }
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
    return 0;
}

int OutputFile::writeAll(QByteArrayView bytes) {
    const char* next = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(Fd, next, size_t(std::min(left, MaxWrite)));
        if (written < 0) {
            if (errno == EINTR)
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

int OutputFile::close() {
    const int fd = Fd;
    Fd = -1;
    // On Linux the descriptor is gone even when close() is interrupted.
    if (::close(fd) != 0 && errno != EINTR)
        return errno;
    return 0;
}

} // namespace

void writeStreamFile(const QString& name, QByteArrayView bytes) {
    OutputFile file;
    if (const int error = file.create(name))
        throw FileError(cannotCreateFileMessage(name, error));
    if (file.writeAll(bytes) != 0 || file.close() != 0)
        throw FileError(streamWriteErrorMessage());
}

void writeTextFile(const QString& name, QByteArrayView text) {
    OutputFile file;
    int error = file.create(name);
    if (error == 0)
        error = file.writeAll(text);
    if (error == 0)
        error = file.close();
    if (error != 0)
        throw FileError(textFileErrorMessage(name, error));
}

} // namespace runner
