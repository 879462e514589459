#pragma once

#include <QByteArrayView>
#include <QString>

namespace runner {

// Writers for the files the program makes. Each replaces any file of that
// name with the bytes unchanged.
//
// A regular file (or a new name) is written into a temporary beside its
// target, readable by nobody else until it is complete, and put in the
// target's place only once every byte is written. So a failure (a full disk)
// leaves the old file with every byte it had, and nothing is left behind.
// The temporary has no name at all where the file system allows it;
// elsewhere, and for the moment before it is renamed over an old file, it is
// hidden as ".name.quorvane-" and eight letters, and marked as this
// program's own by an extended attribute. One that a save killed on its way
// left is removed by the next save of that file, and only if it still bears
// that mark and no save holds it: a look-alike (a backup, another program's
// temporary) is never touched, and where the file system keeps no extended
// attributes a stray stays.
//
// The replacement is a new file under the old name: it takes the old file's
// permissions, its extended attributes (access lists among them) where the
// file system and the user's rights allow and, where the user may give them,
// its owner and group; other hard links to the old file keep the old bytes.
// Through a link, the file it leads to is replaced and the link kept. A link
// that leads nowhere is followed and its file written in place. A file the
// user may write in a folder they may not add files to cannot be replaced
// this way and is refused, untouched, as a new file there would be. Until
// the replacement is in place the old file is locked against other writers
// and readers that lock, and a file another program holds locked is refused
// untouched.
//
// A target that is not a regular file (a device, a pipe) is written in place,
// never replaced; how long a writer may wait on it is the caller's choice.

// What a writer does with a target that is not a regular file.
enum class PipePolicy {
    // The window: a pipe or socket target is refused before any byte is
    // written, and a device is written without blocking (a write that would
    // block fails).
    Refuse,
    // The terminal runner: such a target is written in place, waiting as long
    // as it takes (for a pipe's reader to open it, then for it to take the
    // bytes), until the stop descriptor becomes readable (a stop was asked
    // for): then the write fails with ECANCELED.
    WaitWithStop,
};

// How a writer may wait on a target that is not a regular file.
struct OutputWait {
    PipePolicy pipes = PipePolicy::Refuse;
    int stopFd = -1; // for WaitWithStop: readable once a stop is asked for; -1: none
};

// A file written as a stream of bytes (body dumps, log files). Throws
// FileError: "Cannot create file ..." when it cannot be created (a pipe the
// window refuses: "Operation not supported"), "Stream write error" when fewer
// bytes than given reach it (a full disk, a device that would block, a stop)
// or closing fails; either carries the system's error number behind it.
void writeStreamFile(const QString& name, QByteArrayView bytes, const OutputWait& wait = {});

// A file written as a text file (the header dump). Throws FileError with the
// text-file message for the system's error, and that error, whatever step
// fails.
void writeTextFile(const QString& name, QByteArrayView text, const OutputWait& wait = {});

} // namespace runner
