#include "tools/fakecore/HeapTuning.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tarnwick::fakecore {

namespace {
constexpr std::size_t kReserve = 256u << 20; // address space only; pages come as they are touched
constexpr std::uintptr_t kHugePage = 2u << 20;
constexpr int kGlibcDefault = 128 * 1024;
} // namespace

void reserveHugePageHeap() {
    // Large blocks (the configuration's text, long lists) come from the heap too, and what is
    // freed stays for the next load instead of going back to the kernel.
    mallopt(M_MMAP_THRESHOLD, 32 << 20); // the most glibc accepts
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kReserve));
    mallopt(M_TOP_PAD, static_cast<int>(kReserve));
    // Grow the heap once by the reservation, then mark that part: faults there may map 2 MiB at
    // a time. Where malloc does not grow the heap itself (a sanitizer's allocator), leave it.
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    void* probe = std::malloc(1 << 20);
    asm volatile("" : : "r"(probe) : "memory"); // the pair must not be dropped by the compiler
    const auto grown = reinterpret_cast<std::uintptr_t>(sbrk(0));
    std::free(probe);
    const auto kept = reinterpret_cast<std::uintptr_t>(sbrk(0));
    if (before == static_cast<std::uintptr_t>(-1) || grown < before + kReserve) {
        // No reservation (strict overcommit, another allocator): back to glibc's own sizes.
        mallopt(M_TOP_PAD, kGlibcDefault);
        mallopt(M_TRIM_THRESHOLD, kGlibcDefault);
        mallopt(M_MMAP_THRESHOLD, kGlibcDefault);
        return;
    }
    const std::uintptr_t from = (before + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t to = std::min(grown, kept) & ~(kHugePage - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE); // advice only; may be refused
}

} // namespace tarnwick::fakecore
