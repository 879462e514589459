#include "runner/Temporaries.h"

#include "runner/FileAttributes.h"

#include <QRandomGenerator>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace runner {

namespace {

// Room left in a 255-byte file name for the marks around a temporary's name.
constexpr qsizetype MaxTemporaryBase = 200;

// A named temporary is its target's name, hidden, then this tag and random
// letters: ".dump.bin.quorvane-Ab12Cz9Q". No other program names files so.
constexpr char TemporaryTag[] = "quorvane-";
constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int RandomLetters = 8;

// While a temporary has a name it carries the mark, holding its own inode
// number. A name can be copied by anyone; a copy of the file (a backup, a
// restore, rsync -X) has another inode, so a matching mark is on a file this
// program made and nothing else.
QByteArray markValue(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return {};
    return QByteArray::number(qulonglong(info.st_ino));
}

bool bearsOurMark(int fd) {
    QByteArray value;
    const bool read = readAttribute(fd, TemporaryMark, value);
    return read && !value.isEmpty() && value == markValue(fd);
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

} // namespace

bool lockWhole(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET; // start 0, length 0: the whole file
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

QByteArray temporaryStem(const QByteArray& finalPath) {
    const qsizetype slash = finalPath.lastIndexOf('/');
    return finalPath.left(slash + 1) + '.' + finalPath.mid(slash + 1).left(MaxTemporaryBase) + '.';
}

QByteArray temporaryName(const QByteArray& stem) {
    QByteArray path = stem + TemporaryTag;
    for (int i = 0; i < RandomLetters; ++i)
        path += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
    return path;
}

void markAsOurs(int fd) {
    const QByteArray value = markValue(fd);
    if (!value.isEmpty())
        ::fsetxattr(fd, TemporaryMark, value.constData(), size_t(value.size()), 0);
}

void removeMark(int fd) {
    ::fremovexattr(fd, TemporaryMark);
}

// Removed only when proven ours: a regular file of this user, named as this
// program names them, bearing our mark for its own inode, and held by no save
// now (a living save keeps its temporary locked).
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

} // namespace runner
