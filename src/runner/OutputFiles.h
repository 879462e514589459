#pragma once

#include <QByteArrayView>
#include <QString>

namespace runner {

// Writers for the files the program makes. Each replaces any file of that
// name with the bytes unchanged. A regular file (or a new name) is written
// into a temporary beside its target, readable by nobody else until it is
// complete, and put in the target's place only once every byte is written.
// So a failure (a full disk) leaves the old file with every byte it had, and
// nothing is left behind. The temporary has no name at all where the file
// system allows it; elsewhere it is hidden (".name.XXXXXX"), and one that a
// save killed on its way left is removed by the next save of that file.
//
// The replacement is a new file under the old name: it takes the old file's
// permissions and, where the user may give them, its owner and group; other
// hard links to the old file keep the old bytes. Through a link, the file it
// leads to is replaced and the link kept. A link that leads nowhere is
// followed and its file written in place. A file the user may write in a
// folder they may not add files to cannot be replaced this way and is
// refused, untouched, as a new file there would be. Until the replacement is
// in place the old file is locked against other writers and readers that
// lock, and a file another program holds locked is refused untouched.
// Devices and pipes are written in place; a pipe that nobody reads fails at
// once instead of blocking.

// A file written as a stream of bytes (body dumps, log files). Throws
// FileError: "Cannot create file ..." when it cannot be created, "Stream write
// error" when fewer bytes than given reach it (a full disk) or closing fails.
void writeStreamFile(const QString& name, QByteArrayView bytes);

// A file written as a text file (the header dump). Throws FileError with the
// text-file message for the system's error, whatever step fails.
void writeTextFile(const QString& name, QByteArrayView text);

} // namespace runner
