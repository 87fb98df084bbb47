// Memory advice on Linux: madvise(2) for huge pages, and glibc's mallopt and program break for the heap.
#include "MemoryAdvice.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
// How far the heap grows at a time: the device's first frames fit in one growth.
constexpr int heapGrowth = 256 << 20;
} // namespace

void adviseHugePages(void* memory, size_t size) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(memory) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + size) & ~(page - 1);
    // Below one huge page there is nothing to gain.
    if (end > start && end - start >= hugePageBytes) {
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
}

void keepFreedMemoryForReuse() {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, heapGrowth);
}

void adviseHugePagesForTheHeap() {
    mallopt(M_ARENA_MAX, 1);
    void* const before = sbrk(0);
    std::vector<void*> blocks;
    constexpr size_t mostBlocks = 4096;
    while (sbrk(0) == before && blocks.size() < mostBlocks) {
        blocks.push_back(std::malloc(4096));
    }
    void* const after = sbrk(0);
    for (void* block : blocks) {
        std::free(block);
    }
    if (before != reinterpret_cast<void*>(-1) && after > before) {
        adviseHugePages(before, static_cast<size_t>(static_cast<char*>(after) - static_cast<char*>(before)));
    }
}
