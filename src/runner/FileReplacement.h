#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <sys/stat.h>

namespace runner {

// A regular file replaced whole, or a new one made, through a temporary
// beside it (see OutputFiles.h for what the user sees of it). Every step
// reports 0 or the system's error number. Whatever is still open is closed,
// and a named temporary not yet in place removed, when it goes, exceptions
// included.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // A new file at `path`, where nothing is yet.
    int openNew(const QByteArray& path);
    // The regular file `targetFd` (taken over; its status `old`), named
    // `path`, replaced by a new one.
    int openReplacing(const QByteArray& path, int targetFd, const struct stat& old);
    int write(QByteArrayView bytes);
    // The complete file in the target's place.
    int commit();

private:
    int openTemporary(const QByteArray& finalPath);
    int openUnnamed();
    int openNamed();

    int commitUnnamed();
    int commitNamed();
    void keepAttributes();
    int syncReplacement();
    bool replacing() const { return targetFd_ >= 0; }
    int linkUnnamed(const QByteArray& path);
    int linkUnnamedHidden();
    int putInPlace();

    bool unnamed_ = false;  // the temporary has no name yet
    int fd_ = -1;           // the temporary, where the bytes go
    int targetFd_ = -1;     // the file being replaced, held locked until the rename
    int holdFd_ = -1;       // the temporary, kept locked while it is put in place
    struct stat old_ {};    // the file being replaced
    QByteArray hiddenPath_; // the temporary's hidden name until it is renamed
    QByteArray finalPath_;  // the target, links resolved
    QByteArray folderPath_; // the target's folder with its slash, "" for the working one
    QByteArray stem_;       // a temporary's name up to its tag
};

} // namespace runner
