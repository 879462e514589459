#include "runner/LargePages.h"

#include <cstdint>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace runner {

void adviseLargePages(QByteArray& block) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    constexpr qsizetype kLargePage = 2 * 1024 * 1024;
    if (block.capacity() < kLargePage)
        return;
    // The array's header opens its malloc block. A block this large mostly
    // has a mapping of its own, from the header's page to the end of the
    // usable bytes, and the advice covers exactly that: a part of it would
    // split the mapping, and realloc could then no longer grow the block by
    // remapping it but would copy it. A block inside the heap shares its
    // first and last page with others, which the hint does not harm.
    void* allocation = block.data_ptr().d_ptr();
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const auto start = uintptr_t(allocation) & ~(page - 1);
    const auto end =
        (uintptr_t(allocation) + malloc_usable_size(allocation) + page - 1) & ~(page - 1);
    // Only a hint: without large pages the bytes still arrive, more slowly.
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    Q_UNUSED(block);
#endif
}

} // namespace runner
