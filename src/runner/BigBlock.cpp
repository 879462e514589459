#include "runner/BigBlock.h"

#include <cstdint>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace runner::bigblock {

namespace {

constexpr qsizetype LargePage = 2 * 1024 * 1024;

// Asks for large pages over the pages the block's bytes lie on. The range is
// found from the array's own data pointer and capacity (public, no look into
// how the array keeps its header). For a block this large the allocator
// gives a mapping of its own that begins on the same page as the bytes and
// ends on the page after their last, so the advice covers the mapping whole
// and the mapping is not split: the system can still grow it later by
// remapping instead of copying.
void adviseLargePages(QByteArray& block) {
#ifdef MADV_HUGEPAGE
    if (block.capacity() < LargePage)
        return;
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = uintptr_t(block.data());
    const auto start = begin & ~(page - 1);
    const auto end = (begin + uintptr_t(block.capacity()) + page - 1) & ~(page - 1);
    // Only a hint: where the system has no large pages it refuses, and the
    // bytes still arrive in small ones.
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    Q_UNUSED(block);
#endif
}

void growTo(QByteArray& block, qsizetype capacity) {
    block.reserve(capacity);
    adviseLargePages(block);
}

} // namespace

void reserveExactly(QByteArray& block, qsizetype size) {
    if (size > block.capacity())
        growTo(block, size);
}

void makeRoom(QByteArray& block, qsizetype extra, qsizetype limit) {
    const qsizetype size = block.size();
    if (block.capacity() - size >= extra)
        return;
    const qsizetype needed = size + extra;
    const qsizetype grown = qMax(needed, qMin(size + size / 2, qMax(limit, needed)));
    if (grown == needed) {
        growTo(block, needed);
        return;
    }
    // The spare half is only for speed: when memory holds what is needed but
    // not the spare, a small entry after a huge log must still fit.
    try {
        growTo(block, grown);
    } catch (const std::bad_alloc&) {
        growTo(block, needed);
    }
}

void append(QByteArray& block, QByteArrayView bytes) {
    makeRoom(block, bytes.size());
    block.append(bytes);
}

void releaseSpareRoom(QByteArray& block) {
    // A little slack is not worth a call into the allocator.
    const qsizetype spare = block.capacity() - block.size();
    if (spare > LargePage && spare > block.size() / 8)
        block.squeeze();
}

} // namespace runner::bigblock
