#pragma once

#include <QByteArrayView>
#include <QString>

namespace runner {

// Writers for the files the program makes. Each creates the file, replacing
// any file of that name, writes the bytes unchanged and closes it. While it
// writes, the file is locked against other writers and readers that lock,
// and a file another program holds locked is neither emptied nor written.
// Devices and pipes are written as they are; a pipe that nobody reads fails
// at once instead of blocking.

// A file written as a stream of bytes (body dumps, log files). Throws
// FileError: "Cannot create file ..." when it cannot be created, "Stream write
// error" when fewer bytes than given reach it (a full disk) or closing fails.
void writeStreamFile(const QString& name, QByteArrayView bytes);

// A file written as a text file (the header dump). Throws FileError with the
// text-file message for the system's error, whatever step fails.
void writeTextFile(const QString& name, QByteArrayView text);

} // namespace runner
