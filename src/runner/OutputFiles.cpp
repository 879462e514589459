#include "runner/OutputFiles.h"

#include "runner/FileError.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace runner {

namespace {

// Linux moves at most about 2 GiB per write() call.
constexpr qsizetype MaxWrite = qsizetype(1) << 30;

// Room left in a 255-byte file name for the marks around a temporary's name.
constexpr qsizetype MaxTemporaryBase = 200;

// A named temporary is its target's name, hidden, then this tag and random
// letters: ".dump.bin.quorvane-Ab12Cz9Q". No other program names files so.
constexpr char TemporaryTag[] = "quorvane-";
constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int RandomLetters = 8;

// While a temporary has a name it carries this attribute, holding its own
// inode number. A name can be copied by anyone; a copy of the file (a
// backup, a restore, rsync -X) has another inode, so a matching mark is on
// a file this program made and nothing else.
constexpr char MarkAttribute[] = "user.quorvane.temporary";

// Writing to a file takes its capabilities away; so does writing a new one.
constexpr char CapabilityAttribute[] = "security.capability";

// The error a pipe or socket the window will not write is refused with:
// "Cannot create file "...". Operation not supported."
constexpr int RefusedPipe = EOPNOTSUPP;

// The terminal runner looks again this often for a reader of a pipe that has
// none yet: a pipe cannot be waited on for one without being opened, and an
// open that waits cannot be stopped.
constexpr int ReaderRetryMs = 50;

// The four ways a file is written, chosen once when it is opened.
enum class Way {
    Unnamed,  // into a temporary without a name, which takes the target's
    Named,    // into a hidden temporary, renamed over the target
    InPlace,  // a target that is not a regular file (a device, a pipe)
    Dangling, // the missing file a link leads to, made where the link says
};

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

bool isPipeOrSocket(mode_t mode) {
    return S_ISFIFO(mode) || S_ISSOCK(mode);
}

// Whether a stop was asked for: the stop descriptor became readable within
// `timeoutMs`.
bool stopAsked(int stopFd, int timeoutMs) {
    pollfd stop{stopFd, POLLIN, 0};
    return ::poll(&stop, 1, timeoutMs) > 0;
}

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

// An attribute's value or a list of names, read whole: its size is asked
// first, and asked again should it grow in between.
template <typename Read> bool readSized(Read read, QByteArray& bytes) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0)
            return false;
        bytes.resize(size);
        const ssize_t got = read(bytes.data(), size_t(size));
        if (got >= 0) {
            bytes.resize(got);
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

QByteArray markValue(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return {};
    return QByteArray::number(qulonglong(info.st_ino));
}

// Marks a temporary as this program's. Where the file system keeps no
// extended attributes it stays unmarked, and a stray of it is never removed.
void markAsOurs(int fd) {
    const QByteArray value = markValue(fd);
    if (!value.isEmpty())
        ::fsetxattr(fd, MarkAttribute, value.constData(), size_t(value.size()), 0);
}

bool bearsOurMark(int fd) {
    QByteArray value;
    const bool read = readSized(
        [fd](char* into, size_t size) { return ::fgetxattr(fd, MarkAttribute, into, size); },
        value);
    return read && !value.isEmpty() && value == markValue(fd);
}

// Every extended attribute of the old file, its access list
// (system.posix_acl_access) among them, onto its replacement. One the file
// system or the user's rights do not let through is left out, as editors
// leave it out; the replacement is written all the same.
void copyExtendedAttributes(int from, int to) {
    QByteArray names;
    if (!readSized([from](char* into, size_t size) { return ::flistxattr(from, into, size); },
                   names))
        return;
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty() || name == MarkAttribute || name == CapabilityAttribute)
            continue;
        QByteArray value;
        const bool read =
            readSized([&](char* into,
                          size_t size) { return ::fgetxattr(from, name.constData(), into, size); },
                      value);
        if (read)
            ::fsetxattr(to, name.constData(), value.constData(), size_t(value.size()), 0);
    }
}

bool isTemporaryName(QByteArrayView name, QByteArrayView stem) {
    const QByteArrayView tag(TemporaryTag, sizeof TemporaryTag - 1);
    if (name.size() != stem.size() + tag.size() + RandomLetters || !name.startsWith(stem) ||
        !name.sliced(stem.size()).startsWith(tag))
        return false;
    const QByteArrayView letters(Letters, sizeof Letters - 1);
    return std::all_of(name.end() - RandomLetters, name.end(),
                       [&](char c) { return letters.contains(c); });
}

// Temporaries for the same target that a save killed on its way (power, a
// signal) left behind. Removed only when proven ours: a regular file of this
// user, named as this program names them, bearing our mark for its own
// inode, and held by no save now (a living save keeps its temporary locked).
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
            opened.st_dev == info.st_dev && bearsOurMark(fd) && lockWhole(fd, F_RDLCK))
            ::unlinkat(dirFd, name, 0);
        ::close(fd);
    }
    ::closedir(dir);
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
    bool mayWait() const { return wait_.stopFd >= 0; }
    int openPipe(const QByteArray& path);
    int openDangling(const QByteArray& path);
    int openTemporary(const QByteArray& finalPath);
    int openUnnamed();
    int openNamed();
    QByteArray temporaryName() const;

    int commitUnnamed();
    int commitNamed();
    void keepAttributes();
    int syncReplacement();
    int linkUnnamed(const QByteArray& path);
    int linkUnnamedHidden();
    int putInPlace();
    int closeOutput();

    OutputWait wait_;
    Way way_ = Way::InPlace;
    int fd_ = -1;       // where the bytes go: the temporary, or the target itself
    int targetFd_ = -1; // the file being replaced, held locked until the rename
    int holdFd_ = -1;   // the temporary, kept locked while it is put in place
    bool replacing_ = false;
    struct stat old_ {};    // the file being replaced
    QByteArray hiddenPath_; // the temporary's hidden name until it is renamed
    QByteArray finalPath_;  // the target, links resolved
    QByteArray folderPath_; // the target's folder with its slash, "" for the working one
    QByteArray stem_;       // a temporary's name up to its tag
};

OutputFile::~OutputFile() {
    // Removed while still locked, so no other save's clean-up takes it for a stray.
    if (!hiddenPath_.isEmpty())
        ::unlink(hiddenPath_.constData());
    if (fd_ >= 0)
        ::close(fd_);
    if (holdFd_ >= 0)
        ::close(holdFd_);
    if (targetFd_ >= 0)
        ::close(targetFd_);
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
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            return errno;
        struct stat link {};
        if (::lstat(path.constData(), &link) == 0)
            return openDangling(path);
        return openTemporary(path);
    }

    targetFd_ = fd;
    if (::fstat(fd, &old_) != 0)
        return errno;
    if (!S_ISREG(old_.st_mode)) {
        // Devices and pipes have nothing to keep: they are written as they are.
        way_ = Way::InPlace;
        std::swap(fd_, targetFd_);
        // A pipe put in place of the name since it was looked at.
        return isPipeOrSocket(old_.st_mode) && !mayWait() ? RefusedPipe : 0;
    }

    // A file that another program is writing is refused before anything of
    // it changes. File systems without locks (some network mounts) are
    // written anyway. The lock stays until the file has been replaced.
    if (!lockWhole(fd, F_WRLCK) && (errno == EAGAIN || errno == EACCES))
        return errno;

    // Through a link, the file it leads to is replaced and the link stays.
    char* real = ::realpath(path.constData(), nullptr);
    if (real == nullptr)
        return errno;
    const QByteArray finalPath(real);
    std::free(real);
    replacing_ = true;
    // A file the user may write in a folder they may not is refused like a
    // new file there: written in place, a failure on the way would cut it
    // short.
    return openTemporary(finalPath);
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

int OutputFile::openTemporary(const QByteArray& finalPath) {
    const qsizetype slash = finalPath.lastIndexOf('/');
    finalPath_ = finalPath;
    folderPath_ = finalPath.left(slash + 1);
    stem_ = folderPath_ + '.' + finalPath.mid(slash + 1).left(MaxTemporaryBase) + '.';
    const int error = openUnnamed() == 0 ? 0 : openNamed();
    if (error == 0)
        removeStrayTemporaries(folderPath_, QByteArrayView(stem_).sliced(folderPath_.size()));
    return error;
}

// Mode 0600 until the last byte is in: nobody else can open the copy of a
// private file while it is written. Each temporary is locked at once, which
// keeps another save's clean-up away from it once it has a name.
int OutputFile::openUnnamed() {
    if (!canNameUnnamedFiles())
        return EOPNOTSUPP;
    fd_ = ::open(folderPath_.isEmpty() ? "." : folderPath_.constData(),
                 O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return errno;
    lockWhole(fd_, F_WRLCK);
    way_ = Way::Unnamed;
    return 0;
}

int OutputFile::openNamed() {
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
        // Marked only once locked: a clean-up never finds a marked temporary
        // of a living save unlocked.
        markAsOurs(fd);
        fd_ = fd;
        hiddenPath_ = path;
        way_ = Way::Named;
        return 0;
    }
    return EEXIST;
}

QByteArray OutputFile::temporaryName() const {
    QByteArray path = stem_ + TemporaryTag;
    for (int i = 0; i < RandomLetters; ++i)
        path += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
    return path;
}

int OutputFile::write(QByteArrayView bytes) {
    if (way_ == Way::InPlace && mayWait())
        return writeAllTo(fd_, bytes, wait_.stopFd);
    return writeEvery(fd_, bytes, MaxWrite, false, -1);
}

int OutputFile::commit() {
    switch (way_) {
    case Way::Unnamed:
        return commitUnnamed();
    case Way::Named:
        return commitNamed();
    case Way::InPlace:
    case Way::Dangling:
        break;
    }
    return closeOutput();
}

// A new name is taken straight away. A file to replace (or one that came
// under the new name meanwhile) is given a hidden name first, marked, to be
// renamed over it.
int OutputFile::commitUnnamed() {
    keepAttributes();
    if (const int error = syncReplacement())
        return error;
    if (!replacing_) {
        const int error = linkUnnamed(finalPath_);
        if (error == 0)
            return closeOutput();
        if (error != EEXIST)
            return error;
    }
    markAsOurs(fd_);
    if (const int error = linkUnnamedHidden())
        return error;
    return putInPlace();
}

int OutputFile::commitNamed() {
    keepAttributes();
    if (const int error = syncReplacement())
        return error;
    return putInPlace();
}

// The replacement keeps the old file's owner and group where the user may
// give them (root may, others only a group they belong to), its extended
// attributes, then its permissions, which a change of owner could have cut;
// a new file gets what any new file gets here.
void OutputFile::keepAttributes() {
    if (!replacing_) {
        ::fchmod(fd_, 0666 & ~fileCreationMask());
        return;
    }
    if ((old_.st_uid != ::geteuid() || old_.st_gid != ::getegid()) &&
        ::fchown(fd_, old_.st_uid, old_.st_gid) != 0 && errno == EPERM)
        (void)!::fchown(fd_, uid_t(-1), old_.st_gid);
    copyExtendedAttributes(targetFd_, fd_);
    ::fchmod(fd_, old_.st_mode & 07777);
}

// Old bytes are given up only for new ones already on the disk. A new name
// has nothing to lose and is not waited for: saving a large log then costs
// what its write costs.
int OutputFile::syncReplacement() {
    if (replacing_ && ::fdatasync(fd_) != 0 && errno != EINVAL)
        return errno;
    return 0;
}

int OutputFile::linkUnnamed(const QByteArray& path) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    return ::linkat(AT_FDCWD, self, AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int OutputFile::linkUnnamedHidden() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = temporaryName();
        const int error = linkUnnamed(path);
        if (error == 0) {
            hiddenPath_ = path;
            return 0;
        }
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

// The complete temporary, under its hidden name, takes the target's. Closing
// reports what a network mount could not write; a copy of the descriptor
// keeps the temporary locked until it has its place. The mark comes off
// first: the file it becomes is the user's.
int OutputFile::putInPlace() {
    holdFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (holdFd_ < 0)
        return errno;
    if (const int error = closeOutput())
        return error;
    ::fremovexattr(holdFd_, MarkAttribute);
    if (::rename(hiddenPath_.constData(), finalPath_.constData()) != 0)
        return errno;
    hiddenPath_.clear();
    return 0;
}

int OutputFile::closeOutput() {
    const int fd = std::exchange(fd_, -1);
    // On Linux the descriptor is gone even when close() is interrupted.
    if (::close(fd) != 0 && errno != EINTR)
        return errno;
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
        return writeEvery(fd_, bytes, MaxWrite, false, -1);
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

int writeAllTo(int fd, QByteArrayView bytes, int stopFd, StopWhen when) {
    return OutputDescriptor(fd).writeAll(bytes, stopFd, when);
}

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
