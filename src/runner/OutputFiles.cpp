#include "runner/OutputFiles.h"

#include "runner/FileError.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace runner {

namespace {

// Linux moves at most about 2 GiB per write() call.
constexpr qsizetype MaxWrite = qsizetype(1) << 30;

// Room left in a 255-byte file name for the marks around a temporary's name.
constexpr qsizetype MaxTemporaryBase = 200;

// One output file; every step reports 0 or the system's error number. A
// regular file is written beside its target under a hidden temporary name
// and renamed over it by commit(), so a failure at any step (a full disk)
// leaves the old file as it was. Whatever is still open is closed, and a
// temporary not yet renamed is removed, on every path out of a writer,
// exceptions included.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int create(const QString& name);
    int writeAll(QByteArrayView bytes);
    int commit();

private:
    int openInPlace(const QByteArray& path);
    int startTemporary(const QByteArray& finalPath, const struct stat* old);
    int emptyInPlace(const struct stat& info);

    int Fd = -1;       // where the bytes go: the temporary, or the target itself
    int TargetFd = -1; // the file being replaced, held locked until the rename
    QByteArray TemporaryPath;
    QByteArray FinalPath;
};

OutputFile::~OutputFile() {
    if (Fd >= 0)
        ::close(Fd);
    if (!TemporaryPath.isEmpty())
        ::unlink(TemporaryPath.constData());
    if (TargetFd >= 0)
        ::close(TargetFd);
}

int OutputFile::create(const QString& name) {
    const QByteArray encoded = QFile::encodeName(name);
    if (encoded.isEmpty())
        return ENOENT;
    // A NUL would silently cut the name short and write some other file.
    if (encoded.contains('\0'))
        return EINVAL;

    // O_NONBLOCK makes a pipe with no reader fail (ENXIO) instead of hanging
    // the window.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            return errno;
        // A link that leads nowhere is followed and its file made, in place.
        struct stat link {};
        if (::lstat(encoded.constData(), &link) == 0)
            return openInPlace(encoded);
        return startTemporary(encoded, nullptr);
    }

    TargetFd = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode)) {
        // Devices and pipes have nothing to keep: they are written as they are.
        std::swap(Fd, TargetFd);
        ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
        return 0;
    }

    // A file that another program is writing is refused before anything of
    // it changes. File systems without locks (some network mounts) are
    // written anyway. The lock stays until the file has been replaced.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET; // start 0, length 0: the whole file
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES))
        return errno;

    // Through a link, the file it leads to is replaced and the link stays.
    char* real = ::realpath(encoded.constData(), nullptr);
    if (real == nullptr)
        return emptyInPlace(info);
    const QByteArray finalPath(real);
    std::free(real);
    const int error = startTemporary(finalPath, &info);
    // A file the user may write in a folder they may not: only writing it in
    // place is left.
    if (error == EACCES || error == EPERM)
        return emptyInPlace(info);
    return error;
}

int OutputFile::openInPlace(const QByteArray& path) {
    Fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    return Fd < 0 ? errno : 0;
}

int OutputFile::emptyInPlace(const struct stat& info) {
    std::swap(Fd, TargetFd);
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
    // Only a file that holds something is emptied: ext4 takes truncating to
    // zero as the start of a replacement and, at close, pushes the new bytes
    // toward the disk at once.
    if (info.st_size != 0 && ::ftruncate(Fd, 0) != 0)
        return errno;
    return 0;
}

int OutputFile::startTemporary(const QByteArray& finalPath, const struct stat* old) {
    const qsizetype slash = finalPath.lastIndexOf('/');
    const QByteArray folder = finalPath.left(slash + 1);
    const QByteArray base = finalPath.mid(slash + 1).left(MaxTemporaryBase);
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray path = folder + '.' + base + '.';
        for (int i = 0; i < 6; ++i)
            path += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
        // Mode 0666 as for any new file: the umask takes off what it takes.
        Fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (Fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        TemporaryPath = path;
        FinalPath = finalPath;
        if (old) {
            // The replacement keeps the old file's permissions and, where
            // allowed, its owner.
            ::fchmod(Fd, old->st_mode & 07777);
            if (old->st_uid != ::geteuid() || old->st_gid != ::getegid())
                (void)!::fchown(Fd, old->st_uid, old->st_gid);
        }
        return 0;
    }
    return EEXIST;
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

int OutputFile::commit() {
    // Old bytes are given up only for new ones already on the disk. A new
    // name has nothing to lose and is not waited for: saving a large log
    // then costs what its write costs.
    if (!TemporaryPath.isEmpty() && TargetFd >= 0 && ::fdatasync(Fd) != 0 && errno != EINVAL)
        return errno;
    const int fd = std::exchange(Fd, -1);
    // On Linux the descriptor is gone even when close() is interrupted.
    if (::close(fd) != 0 && errno != EINTR)
        return errno;
    if (TemporaryPath.isEmpty())
        return 0;
    if (::rename(TemporaryPath.constData(), FinalPath.constData()) != 0)
        return errno;
    TemporaryPath.clear();
    return 0;
}

} // namespace

void writeStreamFile(const QString& name, QByteArrayView bytes) {
    OutputFile file;
    if (const int error = file.create(name))
        throw FileError(cannotCreateFileMessage(name, error));
    if (file.writeAll(bytes) != 0 || file.commit() != 0)
        throw FileError(streamWriteErrorMessage());
}

void writeTextFile(const QString& name, QByteArrayView text) {
    OutputFile file;
    int error = file.create(name);
    if (error == 0)
        error = file.writeAll(text);
    if (error == 0)
        error = file.commit();
    if (error != 0)
        throw FileError(textFileErrorMessage(name, error));
}

} // namespace runner
