#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace runner {

// A replacement's temporary while it has a name (see OutputFiles.h for what
// the user sees of it): its hidden name, the mark that proves it this
// program's own, the lock that shows a save holds it, and the sweep of the
// strays that saves killed on their way left.

// The attribute that marks a temporary; never passed on to a file it
// replaces.
inline constexpr char TemporaryMark[] = "user.quorvane.temporary";

// Locks the whole file: F_WRLCK for a save, F_RDLCK for a sweep making sure
// no save holds it. False when it cannot be locked (another holds it).
bool lockWhole(int fd, short type);

// What every temporary of the target `finalPath` begins with: its folder, a
// dot, its name (cut to leave room for the rest) and a dot.
QByteArray temporaryStem(const QByteArray& finalPath);
// A new name for a temporary: the stem, the tag and random letters.
QByteArray temporaryName(const QByteArray& stem);

// Marks a temporary as this program's. Where the file system keeps no
// extended attributes it stays unmarked, and a stray of it is never removed.
void markAsOurs(int fd);
// Takes the mark off: the file it becomes is the user's.
void removeMark(int fd);

// Temporaries in `folder` ("" for the working one) for the target whose
// temporaries begin with `stem` (without the folder) that a save killed on
// its way (power, a signal) left behind.
void removeStrayTemporaries(const QByteArray& folder, QByteArrayView stem);

} // namespace runner
