#pragma once

#include "runner/OutputFiles.h"

#include <QByteArrayView>
#include <QString>

namespace runner {

// The log's text, wherever it is kept (the window's log, the terminal's
// standard output, a saved log file): the entries in the order they were
// added, each taken up to its first zero byte and followed by CR LF. An entry
// that begins with a zero byte adds nothing at all. These are the rule's one
// home; every log follows it through them.

inline constexpr QByteArrayView LogLineEnd("\r\n", 2);

// False for an entry the log leaves out whole: one that begins with a zero byte.
inline bool logTakesEntry(QByteArrayView entry) {
    return entry.isEmpty() || entry.front() != '\0';
}

// The part of an entry (or of a piece of one, from its start) the log keeps:
// up to its first zero byte. Shorter than the piece when the zero is in it.
QByteArrayView logKeptText(QByteArrayView entry);

// Saves a log's text as a text file: its bytes exactly (every line ended by
// CR LF, no byte-order mark), in one write. Throws FileError: "Cannot create
// file ..." or, for a short write, "Stream write error". It may wait on a
// target that is not a regular file as `wait` allows (see writeStreamFile).
void writeLogFile(const QString& name, QByteArrayView logText, const OutputWait& wait = {});

} // namespace runner
