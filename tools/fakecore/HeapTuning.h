#pragma once
// Lets a large configuration be read without paying a page fault for every 4 KiB of its tree.

namespace tarnwick::fakecore {

// Keeps the heap's growth in one large reservation that the kernel may back with huge pages
// (where transparent huge pages are offered on request): reading a configuration of megabytes
// touches tens of megabytes of fresh memory, and on virtual machines a fault per small page
// costs more than the reading. Call once, early in main, before the heap grows.
void reserveHugePageHeap();

} // namespace tarnwick::fakecore
