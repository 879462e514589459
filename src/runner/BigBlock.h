#pragma once

#include <QByteArray>

#include <limits>

namespace runner {

// The one way this program grows a block that may become large: a received
// body, the BODY file read into memory, the log's store. Every such block is
// a QByteArray whose room is made here and nowhere else, so the policy (how
// much to add, and the large-page hint) is the same for all of them.
//
// Room is made with reserve(), never by letting append() grow the array: for
// a block that has a mapping of its own the system resizes that mapping in
// place or moves its pages, while append() growing on its own would allocate
// a second block and copy, twice the memory and time for a large block.
//
// Once a block reaches 2 MiB it asks the system for large pages. A large
// block is filled once, front to back, in fresh memory, and with small pages
// every 4 KiB costs a page fault; on a virtual machine each fault is slow
// and for 256 MiB the faults made the work several times slower than the
// copying itself. Only a hint: without large pages the bytes still arrive.
//
// Every function throws std::bad_alloc when memory runs out, as reserve()
// does; the block is then as it was.
namespace bigblock {

// What the block may never grow beyond; the default is no bound of our own.
constexpr qsizetype NoLimit = std::numeric_limits<qsizetype>::max();

// The block is about to be filled up to `size` bytes, a size known ahead
// (an announced length, a file's size): one allocation of that size now, so
// the bytes are written once and the block never moves.
void reserveExactly(QByteArray& block, qsizetype size);

// Room for `extra` more bytes after the block's size. When the room left is
// too small the block grows to the larger of what is needed and half as
// much again as it holds, but never past `limit`; when memory does not hold
// that much, exactly what is needed.
void makeRoom(QByteArray& block, qsizetype extra, qsizetype limit = NoLimit);

// Appends `bytes`, making room by the policy above.
void append(QByteArray& block, QByteArrayView bytes);

// Gives back room far beyond the size (a block reserved for more than
// arrived): kept room costs address space, and the memory of any page the
// system already backed.
void releaseSpareRoom(QByteArray& block);

} // namespace bigblock

} // namespace runner
