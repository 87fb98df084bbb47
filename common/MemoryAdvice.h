#pragma once
// How the program asks the system for memory that a software device touches hard: huge pages for buffers
// about to be written front to back, and an allocator that keeps freed memory. One implementation per
// system, chosen by the build (MemoryAdviceLinux.cpp, MemoryAdviceWindows.cpp).

#include <cstddef>

// The smallest memory worth advising: one huge page.
constexpr size_t hugePageBytes = size_t{2} << 20;

// Memory that is about to be written front to back for the first time: where the kernel can back it with huge
// pages, its first touch costs a fault per 2 MiB instead of per 4 KiB (a 20 MiB buffer, tens of milliseconds
// on a virtual machine). Memory it cannot (a GPU's mapped aperture, less than one huge page) is left as it
// is.
void adviseHugePages(void* memory, size_t size);

// A software driver allocates and frees tens of megabytes of vertex and binning data every frame. Left to
// itself the allocator hands that memory back to the system after each frame and faults it in again on the
// next, which made one frame in five some 80 ms slower on a two-core machine. Up to 1 GiB is kept instead.
void keepFreedMemoryForReuse();

// The first touch of each 4 KiB page costs a fault (12.5 us on a virtual machine), and a software device's
// threads first touch tens of megabytes in the first frames. All threads share one heap, grown once and
// advised huge pages: a fault per 2 MiB instead. Where the heap cannot grow in place nothing is advised.
void adviseHugePagesForTheHeap();
