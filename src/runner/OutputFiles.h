#pragma once

#include <QByteArrayView>
#include <QString>

namespace runner {

// Writers for the files the program makes. Each replaces any file of that
// name with the bytes unchanged. A regular file (or a new name) is written
// beside its target under a hidden temporary name and renamed over it only
// once every byte is written, so a failure (a full disk) leaves the old file
// whole and no stray file behind; the replacement keeps the old file's
// permissions, and a link to a file keeps leading to it. Until then the old
// file is locked against other writers and readers that lock, and a file
// another program holds locked is refused untouched. Devices and pipes are
// written in place; a pipe that nobody reads fails at once instead of
// blocking.

// A file written as a stream of bytes (body dumps, log files). Throws
// FileError: "Cannot create file ..." when it cannot be created, "Stream write
// error" when fewer bytes than given reach it (a full disk) or closing fails.
void writeStreamFile(const QString& name, QByteArrayView bytes);

// A file written as a text file (the header dump). Throws FileError with the
// text-file message for the system's error, whatever step fails.
void writeTextFile(const QString& name, QByteArrayView text);

} // namespace runner
