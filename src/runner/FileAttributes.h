#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace runner {

// What a file carries besides its bytes, as a replacement takes it over from
// the file it replaces.

// One extended attribute's whole value; false when the file has none of that
// name or it cannot be read.
bool readAttribute(int fd, const char* name, QByteArray& value);

// Every extended attribute of `from`, its access list
// (system.posix_acl_access) among them, onto `to`, but `leftOut` and the
// file's capabilities, which writing to a file takes away. One the file
// system or the user's rights do not let through is left out, as editors
// leave it out; the replacement is written all the same.
void copyExtendedAttributes(int from, int to, const char* leftOut);

// What the system takes off the mode of a new file.
mode_t fileCreationMask();

} // namespace runner
