#include "runner/FileReplacement.h"

#include "runner/DescriptorWriter.h"
#include "runner/FileAttributes.h"
#include "runner/Temporaries.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace runner {

namespace {

// A file without a name can be given one only through /proc.
bool canNameUnnamedFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

} // namespace

FileReplacement::~FileReplacement() {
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

int FileReplacement::openNew(const QByteArray& path) {
    return openTemporary(path);
}

int FileReplacement::openReplacing(const QByteArray& path, int targetFd, const struct stat& old) {
    targetFd_ = targetFd;
    old_ = old;
    // A file that another program is writing is refused before anything of
    // it changes. File systems without locks (some network mounts) are
    // written anyway. The lock stays until the file has been replaced.
    if (!lockWhole(targetFd_, F_WRLCK) && (errno == EAGAIN || errno == EACCES))
        return errno;

    // Through a link, the file it leads to is replaced and the link stays.
    char* real = ::realpath(path.constData(), nullptr);
    if (real == nullptr)
        return errno;
    const QByteArray finalPath(real);
    std::free(real);
    // A file the user may write in a folder they may not is refused like a
    // new file there: written in place, a failure on the way would cut it
    // short.
    return openTemporary(finalPath);
}

int FileReplacement::openTemporary(const QByteArray& finalPath) {
    finalPath_ = finalPath;
    folderPath_ = finalPath.left(finalPath.lastIndexOf('/') + 1);
    stem_ = temporaryStem(finalPath);
    const int error = openUnnamed() == 0 ? 0 : openNamed();
    if (error == 0)
        removeStrayTemporaries(folderPath_, QByteArrayView(stem_).sliced(folderPath_.size()));
    return error;
}

// Mode 0600 until the last byte is in: nobody else can open the copy of a
// private file while it is written. Each temporary is locked at once, which
// keeps another save's clean-up away from it once it has a name.
int FileReplacement::openUnnamed() {
    if (!canNameUnnamedFiles())
        return EOPNOTSUPP;
    fd_ = ::open(folderPath_.isEmpty() ? "." : folderPath_.constData(),
                 O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return errno;
    lockWhole(fd_, F_WRLCK);
    unnamed_ = true;
    return 0;
}

int FileReplacement::openNamed() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = temporaryName(stem_);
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
        return 0;
    }
    return EEXIST;
}

int FileReplacement::write(QByteArrayView bytes) {
    return writeAllNow(fd_, bytes);
}

int FileReplacement::commit() {
    return unnamed_ ? commitUnnamed() : commitNamed();
}

// A new name is taken straight away. A file to replace (or one that came
// under the new name meanwhile) is given a hidden name first, marked, to be
// renamed over it.
int FileReplacement::commitUnnamed() {
    keepAttributes();
    if (const int error = syncReplacement())
        return error;
    if (!replacing()) {
        const int error = linkUnnamed(finalPath_);
        if (error == 0)
            return closeWritten(fd_);
        if (error != EEXIST)
            return error;
    }
    markAsOurs(fd_);
    if (const int error = linkUnnamedHidden())
        return error;
    return putInPlace();
}

int FileReplacement::commitNamed() {
    keepAttributes();
    if (const int error = syncReplacement())
        return error;
    return putInPlace();
}

// The replacement keeps the old file's owner and group where the user may
// give them (root may, others only a group they belong to), its extended
// attributes, then its permissions, which a change of owner could have cut;
// a new file gets what any new file gets here.
void FileReplacement::keepAttributes() {
    if (!replacing()) {
        ::fchmod(fd_, 0666 & ~fileCreationMask());
        return;
    }
    if ((old_.st_uid != ::geteuid() || old_.st_gid != ::getegid()) &&
        ::fchown(fd_, old_.st_uid, old_.st_gid) != 0 && errno == EPERM)
        (void)!::fchown(fd_, uid_t(-1), old_.st_gid);
    copyExtendedAttributes(targetFd_, fd_, TemporaryMark);
    ::fchmod(fd_, old_.st_mode & 07777);
}

// Old bytes are given up only for new ones already on the disk. A new name
// has nothing to lose and is not waited for: saving a large log then costs
// what its write costs.
int FileReplacement::syncReplacement() {
    if (replacing() && ::fdatasync(fd_) != 0 && errno != EINVAL)
        return errno;
    return 0;
}

int FileReplacement::linkUnnamed(const QByteArray& path) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    return ::linkat(AT_FDCWD, self, AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int FileReplacement::linkUnnamedHidden() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = temporaryName(stem_);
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
int FileReplacement::putInPlace() {
    holdFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (holdFd_ < 0)
        return errno;
    if (const int error = closeWritten(fd_))
        return error;
    removeMark(holdFd_);
    if (::rename(hiddenPath_.constData(), finalPath_.constData()) != 0)
        return errno;
    hiddenPath_.clear();
    return 0;
}

} // namespace runner
