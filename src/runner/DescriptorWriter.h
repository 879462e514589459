#pragma once

#include <QByteArrayView>

namespace runner {

// Writing to a descriptor that is already open: the terminal runner's
// standard output and error, and the files the program makes once opened.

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
    // The start of `bytes`, as much as the descriptor takes without waiting
    // on its reader: how many bytes went, or minus the system's error number.
    qsizetype writeReady(QByteArrayView bytes) const;

private:
    int fd_;
    int error_ = 0; // why it could not be looked at; every write fails with it
    bool neverWaits_ = false;
    qsizetype piece_ = 0;
};

// Every byte to an open descriptor that is never waited on (a regular file,
// a device in non-blocking mode): returns 0 or the system's error number; a
// device that would block fails with EAGAIN.
int writeAllNow(int fd, QByteArrayView bytes);

// Closes a descriptor written to and sets it to -1: returns 0, or the error
// close() reports (what a network mount could not write).
int closeWritten(int& fd);

} // namespace runner
