#include "runner/OutputFiles.h"

#include "runner/FileError.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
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

// A temporary's name is its target's, hidden, with one of these after it.
constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int RandomLetters = 6;

// The whole file, for the locks taken here.
bool lockWhole(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET; // start 0, length 0: the whole file
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// What the system takes off the mode of a new file. Read, not set and set
// back: umask() would change it for every thread in between.
mode_t fileCreationMask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            bool ok = false;
            const uint mask = line.startsWith("Umask:") ? line.mid(6).trimmed().toUInt(&ok, 8) : 0;
            if (ok)
                return mode_t(mask & 0777);
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A file without a name can be given one only through /proc.
bool canNameUnnamedFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

bool isTemporaryName(QByteArrayView name, QByteArrayView stem) {
    if (name.size() != stem.size() + RandomLetters || !name.startsWith(stem))
        return false;
    const QByteArrayView letters(Letters, sizeof Letters - 1);
    return std::all_of(name.end() - RandomLetters, name.end(),
                       [&](char c) { return letters.contains(c); });
}

// Temporaries for the same target that a save killed on its way (power, a
// signal) left behind: regular files of this user, named as this program
// names them, that no save is writing now (a save holds its temporary
// locked). Anything else of a like name is left alone.
void removeStrayTemporaries(const QByteArray& folder, QByteArrayView stem) {
    DIR* dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (dir == nullptr)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        struct stat info {};
        if (!isTemporaryName(name, stem) ||
            ::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        const int fd =
            ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && opened.st_ino == info.st_ino &&
            opened.st_dev == info.st_dev && lockWhole(fd, F_RDLCK))
            ::unlinkat(dirFd, name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// One output file; every step reports 0 or the system's error number. A
// regular file (or a new name) is written into a temporary beside its
// target: one without a name where the file system allows it, so a save cut
// off on its way leaves nothing, else a hidden one the next save removes.
// commit() puts it in the target's place once every byte is written, so a
// failure at any step (a full disk) leaves the old file as it was. Whatever
// is still open is closed, and a named temporary not yet in place removed,
// on every path out of a writer, exceptions included.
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
    int startTemporary(const QByteArray& finalPath);
    int startUnnamed();
    int startNamed();
    int nameUnnamed();
    QByteArray temporaryName() const;
    void keepAttributes();

    int fd_ = -1;       // where the bytes go: the temporary, or the target itself
    int targetFd_ = -1; // the file being replaced, held locked until the rename
    int holdFd_ = -1;   // the temporary, kept locked while it is put in place
    bool temporary_ = false;
    bool unnamed_ = false;
    bool replacing_ = false;
    struct stat old_ {};       // the file being replaced
    QByteArray temporaryPath_; // a named temporary not yet renamed
    QByteArray finalPath_;
    QByteArray stem_; // the temporaries' names without their random letters
};

OutputFile::~OutputFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!temporaryPath_.isEmpty())
        ::unlink(temporaryPath_.constData());
    if (holdFd_ >= 0)
        ::close(holdFd_);
    if (targetFd_ >= 0)
        ::close(targetFd_);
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
        return startTemporary(encoded);
    }

    targetFd_ = fd;
    if (::fstat(fd, &old_) != 0)
        return errno;
    if (!S_ISREG(old_.st_mode)) {
        // Devices and pipes have nothing to keep: they are written as they are.
        std::swap(fd_, targetFd_);
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        return 0;
    }

    // A file that another program is writing is refused before anything of
    // it changes. File systems without locks (some network mounts) are
    // written anyway. The lock stays until the file has been replaced.
    if (!lockWhole(fd, F_WRLCK) && (errno == EAGAIN || errno == EACCES))
        return errno;

    // Through a link, the file it leads to is replaced and the link stays.
    char* real = ::realpath(encoded.constData(), nullptr);
    if (real == nullptr)
        return errno;
    const QByteArray finalPath(real);
    std::free(real);
    replacing_ = true;
    // A file the user may write in a folder they may not is refused like a
    // new file there: written in place, a failure on the way would cut it
    // short.
    return startTemporary(finalPath);
}

int OutputFile::openInPlace(const QByteArray& path) {
    fd_ = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    return fd_ < 0 ? errno : 0;
}

int OutputFile::startTemporary(const QByteArray& finalPath) {
    const qsizetype slash = finalPath.lastIndexOf('/');
    finalPath_ = finalPath;
    stem_ = finalPath.left(slash + 1) + '.' + finalPath.mid(slash + 1).left(MaxTemporaryBase) + '.';
    temporary_ = true;
    const int error = startUnnamed() == 0 ? 0 : startNamed();
    if (error == 0)
        removeStrayTemporaries(finalPath.left(slash + 1), QByteArrayView(stem_).sliced(slash + 1));
    return error;
}

// Mode 0600 until the last byte is in: nobody else can open the copy of a
// private file while it is written. Each temporary is locked at once, which
// keeps another save's clean-up away from it.
int OutputFile::startUnnamed() {
    if (!canNameUnnamedFiles())
        return EOPNOTSUPP;
    const QByteArray folder = finalPath_.left(finalPath_.lastIndexOf('/') + 1);
    fd_ =
        ::open(folder.isEmpty() ? "." : folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return errno;
    lockWhole(fd_, F_WRLCK);
    unnamed_ = true;
    return 0;
}

int OutputFile::startNamed() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = temporaryName();
        const int fd =
            ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        // Another save's clean-up may have taken it between the two steps:
        // then it holds the lock, or the name is gone.
        struct stat opened {};
        struct stat named {};
        const bool locked = lockWhole(fd, F_WRLCK) || (errno != EAGAIN && errno != EACCES);
        if (!locked || ::fstat(fd, &opened) != 0 || ::lstat(path.constData(), &named) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
        temporaryPath_ = path;
        return 0;
    }
    return EEXIST;
}

QByteArray OutputFile::temporaryName() const {
    QByteArray path = stem_;
    for (int i = 0; i < RandomLetters; ++i)
        path += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
    return path;
}

// A new name gets its place straight away; a file to replace gets a hidden
// name first, to be renamed over it.
int OutputFile::nameUnnamed() {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (!replacing_) {
        if (::linkat(AT_FDCWD, self, AT_FDCWD, finalPath_.constData(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = temporaryName();
        if (::linkat(AT_FDCWD, self, AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0) {
            temporaryPath_ = path;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// The replacement keeps the old file's owner and group where the user may
// give them (root may, others only a group they belong to), then its
// permissions, which a change of owner could have cut; a new file gets what
// any new file gets here.
void OutputFile::keepAttributes() {
    if (replacing_ && (old_.st_uid != ::geteuid() || old_.st_gid != ::getegid()) &&
        ::fchown(fd_, old_.st_uid, old_.st_gid) != 0 && errno == EPERM)
        (void)!::fchown(fd_, uid_t(-1), old_.st_gid);
    ::fchmod(fd_, replacing_ ? old_.st_mode & 07777 : 0666 & ~fileCreationMask());
}

int OutputFile::writeAll(QByteArrayView bytes) {
    const char* next = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, next, size_t(std::min(left, MaxWrite)));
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
    if (temporary_) {
        keepAttributes();
        // Old bytes are given up only for new ones already on the disk. A
        // new name has nothing to lose and is not waited for: saving a large
        // log then costs what its write costs.
        if (replacing_ && ::fdatasync(fd_) != 0 && errno != EINVAL)
            return errno;
        if (unnamed_)
            if (const int error = nameUnnamed())
                return error;
        // Closing reports what a network mount could not write; a copy of
        // the descriptor keeps the temporary locked until it has its place.
        if (!temporaryPath_.isEmpty())
            holdFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    }
    const int fd = std::exchange(fd_, -1);
    // On Linux the descriptor is gone even when close() is interrupted.
    if (::close(fd) != 0 && errno != EINTR)
        return errno;
    if (temporaryPath_.isEmpty())
        return 0;
    if (::rename(temporaryPath_.constData(), finalPath_.constData()) != 0)
        return errno;
    temporaryPath_.clear();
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
