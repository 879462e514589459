#pragma once

#include <QByteArray>

namespace runner {

// Asks the system to back a large block with large pages. A large body or
// log store is written once, front to back, into fresh memory, and with small
// pages every 4 KiB costs a page fault of its own; on a virtual machine a
// fault is slow, and for 256 MiB the faults made the work several times
// slower than copying alone. Large pages need 512 times fewer. Only a hint:
// without them the bytes still arrive, more slowly. Blocks under 2 MiB are
// left alone.
void adviseLargePages(QByteArray& block);

} // namespace runner
