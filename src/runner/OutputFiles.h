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

// How a writer may wait on a target that is not a regular file.
struct OutputWait {
    // -1 (the window): a pipe or socket target is refused before any byte is
    //   written, and a device is written without blocking (a write that would
    //   block fails).
    // >= 0 (the terminal runner): such a target is written in place, waiting as
    //   long as it takes (for a pipe's reader to open it, then for it to take
    //   the bytes), until this descriptor becomes readable (a stop was asked
    //   for): then the write fails with ECANCELED.
    int stopFd = -1;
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

// What a stop does to a write that waits on its output.
enum class StopWhen {
    Asked,   // the write gives up as soon as the stop is asked for, bytes left or not
    Blocked, // the write goes on while the output takes bytes, and gives up
             // only once it takes none: a reader that still reads gets the
             // last lines (the terminal runner's standard output and error)
};

// Every byte to an open descriptor, waiting with poll() as long as it takes
// them: returns 0, the system's error number, or ECANCELED once stopFd (-1:
// none) is readable, as `when` says. A descriptor in blocking mode is never
// left blocked in a write: once poll() says it takes bytes it is given at most
// PIPE_BUF of them (512 for a terminal); a regular file or the null device,
// which never wait on a reader, take everything at once, and under
// StopWhen::Blocked without a poll(). The caller decides what SIGPIPE does to
// a pipe whose reader is gone; ignored, the write fails with EPIPE.
int writeAllTo(int fd, QByteArrayView bytes, int stopFd, StopWhen when = StopWhen::Asked);

// writeAllTo() for a descriptor written again and again (the terminal
// runner's standard output and error): what it is (a file, a pipe, a
// terminal) cannot change while it is open, so it is looked at once, here.
class OutputDescriptor {
public:
    explicit OutputDescriptor(int fd);
    int fd() const { return fd_; }
    int writeAll(QByteArrayView bytes, int stopFd, StopWhen when = StopWhen::Asked) const;

private:
    int fd_;
    int error_ = 0; // why it could not be looked at; every write fails with it
    bool neverWaits_ = false;
    qsizetype piece_ = 0;
};

} // namespace runner
